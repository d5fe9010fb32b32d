// HEIF (HEIC, and AVIF where the installed libheif decodes it) through
// libheif: the primary image, with alpha, as libheif turns it upright (its
// own rotation and mirroring); 8-bit stays 8-bit, 10 and 12-bit come in as
// 16-bit. The ICC profile and the EXIF and XMP blocks come with it.
#pragma once

#include <libheif/heif.h>

#include <memory>
#include <optional>
#include <string>

#include "imaging/image_files.h"

namespace zevra::imaging {

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

struct HeifSource;  // libheif's reader over the open input

// A HEIF file opened, its structure read, nothing decoded yet: for readers of
// more than the primary image (its depth map, say) beside DecodeHeifPrimary.
// The input must outlive it: libheif reads pixel data as it decodes.
struct HeifFile {
    std::unique_ptr<HeifSource> source;
    std::unique_ptr<heif_context, HeifContextFree> context;
    std::unique_ptr<const heif_image_handle, HeifHandleRelease> primary;

    HeifFile();
    HeifFile(HeifFile&&) noexcept;
    HeifFile& operator=(HeifFile&&) noexcept;
    ~HeifFile();
};

std::optional<HeifFile> OpenHeif(ImageInput& input, std::string& error);

// The primary image and its metadata, upright, as ReadHeif returns them.
std::optional<ReadResult> DecodeHeifPrimary(const HeifFile& file, std::string& error, const ShapeCheck& check = {});

}  // namespace zevra::imaging
