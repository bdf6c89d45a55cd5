// Theme pictures and the bitmap utilities of the skinned controls.
//
// Pictures are PNG or JPEG entries of the theme archive, addressed by their
// path inside it ("image/title/close_normal.png"). The archive is opened anew
// for every picture (no cache); controls load their pictures while they are
// built, never while painting, and keep them.
//
// Thread rules: GUI thread only. The archive file-system handler and the PNG
// and JPEG image handlers must be registered first (RegisterThemeHandlers()).
#pragma once

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/string.h>

// Registers the zip archive file-system handler and the PNG then JPEG image
// handlers with the toolkit, each once per process.
void RegisterThemeHandlers();

// Uses `archive_path` instead of the installation root's "Themes/default.zip"
// for every later load; an empty path restores the default.
void SetThemeArchivePath(const wxString& archive_path);

// The archive pictures are read from.
wxString ThemeArchivePath();

// Owning form: a new bitmap of the screen's depth (alpha kept) decoded from
// the archive entry `name`, or null when the archive or the entry cannot be
// read or decoded. The caller owns the bitmap and deletes it.
wxBitmap* LoadThemeBitmap(const wxString& name);

// Value form: the same picture, or the null bitmap (!IsOk()) on failure.
wxBitmap ThemeBitmap(const wxString& name);

// A new bitmap of `width` x `height` copied from `source` at (x, y). The
// rectangle is clipped to the source; an empty result is the null bitmap.
wxBitmap CropBitmap(const wxBitmap& source, int x, int y, int width, int height);

// A new bitmap of `width` x `height` copied from `source` starting at
// `x_offset` on its top row (cuts one state picture out of a strip).
wxBitmap SliceBitmap(const wxBitmap& source, int x_offset, int width, int height);

// Fills `target` by repeating `source` from its top-left corner row by row and
// column by column; the last row and column are clipped.
void TileBitmap(wxBitmap& target, const wxBitmap& source);

// Paints `target` completely with a brush patterned with `pattern`, no
// outline.
void FillBitmap(wxBitmap& target, const wxBitmap& pattern);

// For an image with a mask colour and no alpha channel: adds an alpha channel
// that is 0 where a pixel equals the mask colour and 255 elsewhere, then
// removes the mask. Other images are left unchanged.
void MaskToAlpha(wxImage& image);
