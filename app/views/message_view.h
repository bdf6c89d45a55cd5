// DhKindMessageWindow: the upper half of the message page. It shows one
// conversation as a column of speech bubbles, received messages on the left
// (x 2), sent ones on the right (x 120), each with its date at the top of
// the bubble, 20 pixels apart, 100 spare pixels below the last.
//
// A bubble is drawn from three theme pieces of its direction: the top piece,
// the centre piece tiled downwards (never stretched) as often as the text
// needs, and the bottom piece. Its width is the width of its pieces; only its
// height follows the text. Texts are broken into lines at 180 pixels of
// width, at spaces where possible and inside a word that is longer than a
// line, and at every line break of the text.
//
// Layout happens once per conversation (ShowConversation); painting only
// replays the stored geometry, and only for the bubbles that meet the area
// being repainted (found by binary search, bubbles being in ascending y), so
// a conversation of thousands of messages scrolls like a short one.
//
// Missing theme pieces: a missing piece is not drawn; a missing top piece
// still leaves room for the date. The window owns its pieces and bubbles and
// never the records. GUI thread only.
#pragma once

#include "ferrule.h"

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/scrolwin.h>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// Geometry and content of one bubble, in virtual coordinates.
struct MessageBubble {
    bool sent = false;   // the message's is_from_me
    int textInset = 22;  // 10 when sent, 22 when received
    wxString date;
    int x = 0;  // top-left of the top piece
    int y = 0;
    int centreX = 0;  // top-left of the centre area
    int centreY = 0;
    int centreHeight = 0;
    int textTop = 10;     // from centreY to the first line
    int lineHeight = 0;   // height of one line of text
    int lineGap = 6;
    std::vector<wxString> lines;
    int bottomX = 0;  // top-left of the bottom piece
    int bottomY = 0;
    const wxBitmap* top = nullptr;  // pieces of its direction (not owned)
    const wxBitmap* centre = nullptr;
    const wxBitmap* bottom = nullptr;

    // Virtual y just below the bubble.
    int Bottom() const;
};

class DhKindMessageWindow : public wxScrolled<wxWindow> {
public:
    static constexpr int kWindowId = 311;
    static constexpr int kReceivedX = 2;
    static constexpr int kSentX = 120;
    static constexpr int kGap = 20;
    static constexpr int kWrapWidth = 180;
    static constexpr int kVirtualWidth = 400;
    static constexpr int kSpareHeight = 100;

    explicit DhKindMessageWindow(wxWindow* parent, wxWindowID id = kWindowId);

    // Replaces the bubbles by those of `chat` (null shows none), scrolls to
    // the top and repaints. The records are read during the call only.
    void ShowConversation(const ChatRecord* chat);

    const std::vector<std::unique_ptr<MessageBubble>>& GetBubbles() const { return bubbles; }
    // Virtual height of the shown conversation.
    int GetContentHeight() const { return contentHeight; }
    // Bubbles meeting virtual rows [top, bottom): indices [first, end).
    std::pair<size_t, size_t> BubblesBetween(int top, int bottom) const;
    // Bubbles drawn by the last paint (for tests and benchmarks).
    size_t GetLastPaintedCount() const { return lastPainted; }

    // The lines `text` is broken into at `width` pixels in the window's font
    // (no lines for an empty text).
    std::vector<wxString> WrapText(const wxString& text, int width);

private:
    void OnPaint(wxPaintEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    // Line breaking with the advance widths of single characters, each
    // measured once per font: a conversation of thousands of messages is
    // laid out in milliseconds. Pairs kerned closer make a drawn line at
    // most a little narrower than measured; the bubble has room to spare
    // beyond the 180 pixels either way.
    std::vector<wxString> WrapLines(wxDC& dc, const wxString& text, int width);
    int Advance(wxDC& dc, wxUniChar character);
    void PrepareAdvances();
    void ScrollByPixels(int pixels);
    int TopHeight(const wxBitmap& piece) const;

    std::vector<std::unique_ptr<MessageBubble>> bubbles;
    int nextX = kReceivedX;
    int nextY = kGap;
    int gap = kGap;
    int contentHeight = kSpareHeight;
    int lineHeight = 0;
    int wheelRotation = 0;
    size_t lastPainted = 0;

    wxBitmap receivedBottom;
    wxBitmap receivedCentre;
    wxBitmap receivedTop;
    wxBitmap sentBottom;
    wxBitmap sentCentre;
    wxBitmap sentTop;
    // The centre pieces repeated to a taller strip, drawn in fewer calls.
    wxBitmap receivedStrip;
    wxBitmap sentStrip;
    // Advance widths in sixteenths of a pixel by character, for advancesFont.
    std::unordered_map<wxUint32, int> advances;
    wxFont advancesFont;
};
