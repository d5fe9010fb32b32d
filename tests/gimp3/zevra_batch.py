# The GIMP 3 batch cases, run by gimp-console-3.0's python-fu-eval in one GIMP
# process. The test program writes the cases (JSON) and the fixtures (raw
# samples); for each case this makes an image of the case's precision with the
# fixture's samples as the layer's own values, runs the procedure as a script
# would, and writes the layer's samples in the formats the case asks for. One
# line per case goes to the report: "NAME ok", or "NAME error MESSAGE".
import json
import os

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gegl, Gimp  # noqa: E402

CASES = os.environ['ZEVRA_GIMP3_CASES']


def image_type(rgb, alpha):
    if rgb:
        return Gimp.ImageType.RGBA_IMAGE if alpha else Gimp.ImageType.RGB_IMAGE
    return Gimp.ImageType.GRAYA_IMAGE if alpha else Gimp.ImageType.GRAY_IMAGE


def whole(drawable):
    return Gegl.Rectangle.new(0, 0, drawable.get_width(), drawable.get_height())


def set_samples(drawable, sample_format, path):
    with open(path, 'rb') as raw:
        data = raw.read()
    buffer = drawable.get_buffer()
    buffer.set(whole(drawable), sample_format, data)
    buffer.flush()
    drawable.update(0, 0, drawable.get_width(), drawable.get_height())


def write_samples(drawable, sample_format, path):
    data = drawable.get_buffer().get(whole(drawable), 1.0, sample_format, Gegl.AbyssPolicy.NONE)
    with open(path, 'wb') as raw:
        raw.write(bytes(data))


def make_image(case):
    base = Gimp.ImageBaseType.RGB if case['rgb'] else Gimp.ImageBaseType.GRAY
    image = Gimp.Image.new_with_precision(case['width'], case['height'], base,
                                          getattr(Gimp.Precision, case['precision']))
    layer = Gimp.Layer.new(image, 'fixture', case['width'], case['height'],
                           image_type(case['rgb'], case['alpha']), 100, Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    set_samples(layer, case['format'], case['fixture'])
    if case.get('mask'):
        mask = layer.create_mask(Gimp.AddMaskType.WHITE)
        layer.add_mask(mask)
        set_samples(mask, case['maskFormat'], case['mask'])
        # The mask as GIMP holds it, read as the plug-in reads it: the tool's --mask.
        write_samples(mask, case['maskFormat'], case['maskOutput'])
    return image, layer


# Refocus's depth map: a channel, or a layer under the photograph.
def add_depth_map(image, depth_map):
    if depth_map['channel']:
        drawable = Gimp.Channel.new(image, 'depth', depth_map['width'], depth_map['height'], 100, Gegl.Color.new('black'))
        image.insert_channel(drawable, None, 0)
    else:
        drawable = Gimp.Layer.new(image, 'depth', depth_map['width'], depth_map['height'], Gimp.ImageType.RGB_IMAGE, 100,
                                  Gimp.LayerMode.NORMAL)
        image.insert_layer(drawable, None, 1)
    set_samples(drawable, depth_map['format'], depth_map['fixture'])
    # The map as the user sees it, gray at 16 bits whatever GIMP stores:
    # the tool's --depth-map.
    write_samples(drawable, "Y' u16", depth_map['output'])
    return drawable


# The drawables the case hands the procedure, after what the case sets up.
def drawables_for(case, image, layer):
    setup = case.get('setup', '')
    if setup == 'select-rectangle' or setup == 'select-ellipse':
        Gimp.context_set_antialias(False)
        Gimp.context_set_feather(False)
        x, y, width, height = case['selection']
        shape = image.select_rectangle if setup == 'select-rectangle' else image.select_ellipse
        shape(Gimp.ChannelOps.REPLACE, x, y, width, height)
    elif setup == 'group':
        group = Gimp.GroupLayer.new(image, 'group')
        image.insert_layer(group, None, 0)
        return [group]
    elif setup == 'two-layers':
        other = layer.copy()
        image.insert_layer(other, None, 0)
        return [layer, other]
    elif setup == 'layer-mask':
        return [layer.get_mask()]
    elif setup == 'indexed':
        image.convert_indexed(Gimp.ConvertDitherType.NONE, Gimp.ConvertPaletteType.GENERATE, 16, False, False, '')
    return [layer]


def run_case(case, pdb):
    image, layer = make_image(case)
    procedure = pdb.lookup_procedure(case['procedure'])
    config = procedure.create_config()
    config.set_property('run-mode', getattr(Gimp.RunMode, case.get('runMode', 'NONINTERACTIVE')))
    config.set_property('image', image)
    config.set_core_object_array('drawables', drawables_for(case, image, layer))
    for sample_format, path in case['before']:
        write_samples(layer, sample_format, path)
    for name, value in case.get('arguments', {}).items():
        config.set_property(name, value)
    if case.get('depthMap'):
        depth_map = add_depth_map(image, case['depthMap'])
        if case.get('setMap', True):
            config.set_property('depth-map', depth_map)
    result = procedure.run(config)
    status = result.index(0)
    outcome = 'ok'
    if status != Gimp.PDBStatusType.SUCCESS:
        message = result.index(1) if result.length() > 1 else ''
        outcome = 'error ' + str(status.value_nick) + ' ' + ' '.join(str(message).split())
    for sample_format, path in case['outputs']:
        write_samples(layer, sample_format, path)
    image.delete()
    return outcome


def main():
    with open(CASES) as cases_file:
        batch = json.load(cases_file)
    pdb = Gimp.get_pdb()
    with open(batch['report'], 'w') as report:
        for name in batch['procedures']:
            procedure = pdb.lookup_procedure(name)
            if procedure is None:
                continue
            arguments = ','.join(argument.name for argument in procedure.get_arguments())
            report.write('registered %s|%s|%s|%s\n' % (name, procedure.get_menu_label(),
                                                       ','.join(procedure.get_menu_paths()), arguments))
        for case in batch['cases']:
            try:
                outcome = run_case(case, pdb)
            except Exception as failure:  # the report says which case broke, the run goes on
                outcome = 'exception ' + ' '.join(str(failure).split())
            report.write(case['name'] + ' ' + outcome + '\n')
            report.flush()


main()
