// Theme picture loading through the toolkit's virtual file system (the zip
// archive handler) and the bitmap utilities built on memory device contexts.
#include "theme_images.h"

#include <memory>

#include <wx/brush.h>
#include <wx/dcmemory.h>
#include <wx/filename.h>
#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "paths.h"

namespace {

// Reads skin pictures out of a zip archive and offers cutting, tiling, filling and mask conversion
// for the bitmaps made from them. A load resolves the archive path, opens the entry through the
// virtual file system, copies it to memory and decodes it, giving the null bitmap at whichever
// step fails. The path set by SetThemeArchivePath lives in this static and takes effect from the
// next load; RegisterThemeHandlers must have run before the first one.
wxString& ArchiveOverride()
{
    static wxString path;
    return path;
}

} // namespace

void RegisterThemeHandlers()
{
    // The flag keeps a second call from adding another archive handler. The image handlers are
    // looked up first as well, because other code may already have registered them.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxImage::AddHandler(new wxPNGHandler);
    if (wxImage::FindHandler(wxBITMAP_TYPE_JPEG) == nullptr)
        wxImage::AddHandler(new wxJPEGHandler);
}

void SetThemeArchivePath(const wxString& archive_path)
{
    ArchiveOverride() = archive_path;
}

wxString ThemeArchivePath()
{
    return ArchiveOverride().empty() ? GetThemeArchivePath() : ArchiveOverride();
}

wxBitmap ThemeBitmap(const wxString& name)
{
    // A missing picture is an expected condition of a partial theme: the
    // toolkit must not report it in a log window.
    wxLogNull quiet;
    const wxString archive = ThemeArchivePath();
    if (!wxFileName::FileExists(archive))
        return wxNullBitmap;
    // The part after "#zip:" names the entry inside the archive, so the location has the form
    // "file:...default.zip#zip:image/title/close_normal.png".
    const wxString location = wxFileSystem::FileNameToURL(wxFileName(archive)) + "#zip:" + name;
    wxFileSystem file_system;
    std::unique_ptr<wxFSFile> file(file_system.OpenFile(location, wxFS_READ));
    if (!file || file->GetStream() == nullptr)
        return wxNullBitmap;
    // Archive entries are not seekable, and recognising the format needs a
    // seekable stream: decode from a copy in memory.
    wxMemoryOutputStream copy;
    file->GetStream()->Read(copy);
    wxMemoryInputStream data(copy);
    wxImage image;
    if (!image.LoadFile(data, wxBITMAP_TYPE_ANY) || !image.IsOk())
        return wxNullBitmap;
    wxBitmap bitmap(image, wxBITMAP_SCREEN_DEPTH);
    return bitmap.IsOk() ? bitmap : wxNullBitmap;
}

wxBitmap* LoadThemeBitmap(const wxString& name)
{
    wxBitmap bitmap = ThemeBitmap(name);
    return bitmap.IsOk() ? new wxBitmap(bitmap) : nullptr;
}

wxBitmap CropBitmap(const wxBitmap& source, int x, int y, int width, int height)
{
    if (!source.IsOk())
        return wxNullBitmap;
    const wxRect wanted(x, y, width, height);
    // Clipping can make the result smaller than asked: 20 pixels wanted at x = 90 of a 100 pixel
    // wide source give a bitmap 10 wide. GetSubBitmap() requires a rectangle inside the source.
    const wxRect clipped = wanted.Intersect(wxRect(source.GetSize()));
    if (clipped.IsEmpty())
        return wxNullBitmap;
    return source.GetSubBitmap(clipped);
}

wxBitmap SliceBitmap(const wxBitmap& source, int x_offset, int width, int height)
{
    return CropBitmap(source, x_offset, 0, width, height);
}

void TileBitmap(wxBitmap& target, const wxBitmap& source)
{
    if (!target.IsOk() || !source.IsOk())
        return;
    wxMemoryDC dc(target);
    const int step_x = source.GetWidth();
    const int step_y = source.GetHeight();
    // A 30 pixel wide source on a 100 pixel wide target is drawn at x = 0, 30, 60 and 90, the last
    // copy cut to 10 pixels. Transparent source pixels leave the target's old content visible.
    for (int y = 0; y < target.GetHeight(); y += step_y)
        for (int x = 0; x < target.GetWidth(); x += step_x)
            dc.DrawBitmap(source, x, y, true);
    dc.SelectObject(wxNullBitmap);
}

void FillBitmap(wxBitmap& target, const wxBitmap& pattern)
{
    if (!target.IsOk() || !pattern.IsOk())
        return;
    wxMemoryDC dc(target);
    // Without this the context's default pen would draw a border around the filled area.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(pattern));
    dc.DrawRectangle(0, 0, target.GetWidth(), target.GetHeight());
    dc.SelectObject(wxNullBitmap);
}

void MaskToAlpha(wxImage& image)
{
    if (!image.IsOk() || !image.HasMask() || image.HasAlpha())
        return;
    const unsigned char mask_r = image.GetMaskRed();
    const unsigned char mask_g = image.GetMaskGreen();
    const unsigned char mask_b = image.GetMaskBlue();
    image.SetMask(false);
    // SetAlpha() without data allocates the channel but does not fill it, so the loop below has to
    // write each pixel. The data pointers are fetched only after this, since changing an image
    // that shares its data gives it a buffer of its own.
    image.SetAlpha();
    const unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    const long count = static_cast<long>(image.GetWidth()) * image.GetHeight();
    for (long i = 0; i < count; ++i, rgb += 3)
        alpha[i] = (rgb[0] == mask_r && rgb[1] == mask_g && rgb[2] == mask_b) ? 0 : 255;
}
