// HEIF decoding through libheif's C interface.
#include "heif_image.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Turns a HEIF file into a wxImage, decoding an embedded thumbnail instead of the full picture
// when one is large enough for the caller. The deleters tie each libheif object to a unique_ptr,
// so every early return releases what was acquired so far. Dimensions are checked on the handle
// before decoding and again on the decoded pixels before they are copied.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
using Image = std::unique_ptr<heif_image, ImageFree>;

bool Sensible(const heif_image_handle* handle)
{
    const int w = heif_image_handle_get_width(handle);
    const int h = heif_image_handle_get_height(handle);
    return w > 0 && h > 0 && w <= kMaxHeifSide && h <= kMaxHeifSide;
}

// The embedded thumbnail of `primary` with the smallest shorter side that is
// still at least min_side, or null.
Handle BestThumbnail(heif_image_handle* primary, int min_side)
{
    // A min_side of 0 or less asks for no thumbnail, so the caller decodes the primary image.
    if (min_side <= 0)
        return nullptr;
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    // The count must fit the fixed ids array below; with more than 16 thumbnails the primary image
    // is used instead.
    if (count <= 0 || count > 16)
        return nullptr;
    heif_item_id ids[16];
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids, count);
    Handle best;
    int best_side = 0;
    for (int i = 0; i < listed; ++i) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[i], &raw).code != heif_error_Ok || raw == nullptr)
            continue;
        Handle thumb(raw);
        if (!Sensible(thumb.get()))
            continue;
        const int side = std::min(heif_image_handle_get_width(thumb.get()), heif_image_handle_get_height(thumb.get()));
        // With min_side 200 and shorter sides 160, 320 and 240, the first is rejected, 320 is
        // taken, then 240 replaces it. On a tie the earlier one stays.
        if (side >= min_side && (!best || side < best_side)) {
            best = std::move(thumb);
            best_side = side;
        }
    }
    return best;
}

}  // namespace

bool LoadHeifImage(const std::string& path, int min_side, wxImage* image)
{
    Context context(heif_context_alloc());
    if (!context || heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return false;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || raw == nullptr)
        return false;
    Handle primary(raw);
    if (!Sensible(primary.get()))
        return false;
    Handle thumbnail = BestThumbnail(primary.get(), min_side);
    // Only borrowed: thumbnail and primary keep ownership and must outlive the decode.
    heif_image_handle* chosen = thumbnail ? thumbnail.get() : primary.get();

    heif_image* decoded_raw = nullptr;
    if (heif_decode_image(chosen, &decoded_raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code !=
            heif_error_Ok ||
        decoded_raw == nullptr)
        return false;
    Image decoded(decoded_raw);
    const int width = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    // A stride below width * 3 would make the row copy read beyond its row.
    if (plane == nullptr || width <= 0 || height <= 0 || width > kMaxHeifSide || height > kMaxHeifSide ||
        stride < width * 3)
        return false;
    // Passing false skips clearing the pixels, since the loop overwrites every row.
    wxImage result(width, height, false);
    if (!result.IsOk())
        return false;
    unsigned char* out = result.GetData();
    // Rows are copied singly because the decoder may pad them while wxImage packs them: at width 5
    // and stride 16, row 2 moves from offset 32 to offset 30.
    for (int y = 0; y < height; ++y)
        std::memcpy(out + static_cast<size_t>(y) * width * 3, plane + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(width) * 3);
    *image = result;
    // The caller's image is assigned only after everything succeeded, so a false return leaves it
    // untouched.
    return true;
}
