// The EXIF changes on blocks as cameras write them, and on blocks that lie:
// offsets and counts that point outside the block change nothing and read
// nothing outside it (the sanitizer builds run this too).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/exif_block.h"

namespace zevra::test {
namespace {

using imaging::ExifOrientation;
using imaging::NormaliseExif;

// A little-endian block: IFD0 with Orientation 6, then IFD1 pointing at a
// four-byte "thumbnail" after it.
std::vector<uint8_t> CameraBlock() {
    std::vector<uint8_t> block = {'I', 'I', 42, 0, 8, 0, 0, 0,
                                  1, 0,                                       // IFD0: one entry
                                  0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,  // Orientation, SHORT, 1, 6
                                  26, 0, 0, 0,                                // next IFD at 26
                                  2, 0,                                       // IFD1: two entries
                                  0x01, 0x02, 4, 0, 1, 0, 0, 0, 56, 0, 0, 0,  // thumbnail at 56
                                  0x02, 0x02, 4, 0, 1, 0, 0, 0, 4, 0, 0, 0,   // of 4 bytes
                                  0, 0, 0, 0,                                 // no next IFD
                                  0xFF, 0xD8, 0xFF, 0xD9};                    // the thumbnail
    return block;
}

TEST(ExifBlock, OrientationOneAndTheThumbnailGone) {
    std::vector<uint8_t> block = CameraBlock();
    ASSERT_EQ(block.size(), 60u);
    EXPECT_EQ(ExifOrientation(block), 6);
    NormaliseExif(block, 4, 6);
    EXPECT_EQ(ExifOrientation(block), 1);
    EXPECT_EQ(block[22], 0);  // IFD0 links to no IFD1
    for (size_t i = 26; i < block.size(); ++i) EXPECT_EQ(block[i], 0) << "byte " << i;
    EXPECT_EQ(block.size(), 60u);  // every other offset stays valid
}

TEST(ExifBlock, BlocksThatPointOutsideThemselvesAreLeftAsTheyAre) {
    std::vector<std::vector<uint8_t>> lies;
    lies.push_back({});
    lies.push_back({'I', 'I', 42, 0});
    lies.push_back({'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0});               // IFD0 far beyond the end
    lies.push_back({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF});               // 65535 entries in 10 bytes
    lies.push_back({'I', 'I', 42, 0, 4, 0, 0, 0, 0, 0, 0, 0});               // IFD0 inside the header
    std::vector<uint8_t> thumbnailBeyond = CameraBlock();
    thumbnailBeyond[38] = 0xF0;                                                 // the thumbnail's offset
    thumbnailBeyond[50] = 0xF0;                                                 // and length past the end
    lies.push_back(thumbnailBeyond);
    std::vector<uint8_t> ifd1Beyond = CameraBlock();
    ifd1Beyond[25] = 0x7F;  // IFD1 past the end
    lies.push_back(ifd1Beyond);
    for (size_t i = 0; i < lies.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> block = lies[i];
        NormaliseExif(block, 10, 10);
        if (i < 5) {
            EXPECT_EQ(block, lies[i]);
            EXPECT_FALSE(ExifOrientation(block).has_value());
        } else {
            EXPECT_EQ(ExifOrientation(block), 1);  // IFD0 itself was sound
            EXPECT_EQ(block.size(), lies[i].size());
        }
    }
}

// Damaged blocks whose thumbnail lies on what IFD0 keeps: IFD1 pointing
// back at IFD0, or the thumbnail's bytes at IFD0's own table. The link to
// IFD1 goes, and IFD0 stays whole.
TEST(ExifBlock, AThumbnailOnIfd0LeavesIfd0Whole) {
    std::vector<uint8_t> ifd1IsIfd0 = CameraBlock();
    ifd1IsIfd0[22] = 8;  // IFD1 at IFD0's offset
    std::vector<uint8_t> imageOnIfd0 = CameraBlock();
    imageOnIfd0[38] = 8;   // the thumbnail's bytes start at IFD0
    imageOnIfd0[50] = 20;  // and run over its table
    for (std::vector<uint8_t> block : {ifd1IsIfd0, imageOnIfd0}) {
        const std::vector<uint8_t> before = block;
        NormaliseExif(block, 4, 6);
        EXPECT_EQ(ExifOrientation(block), 1);
        EXPECT_EQ(block[8], 1);    // IFD0 keeps its one entry
        EXPECT_EQ(block[22], 0);   // and links to no IFD1
        EXPECT_EQ(block.size(), before.size());
    }
}

}  // namespace
}  // namespace zevra::test
