// The message window: layout of a conversation's bubbles, line breaking,
// painting of the bubbles in view, scrolling.
#include "message_view.h"

#include "face_table.h"
#include "text_util.h"
#include "theme_images.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include <algorithm>

namespace {

constexpr int kTextTop = 10;
constexpr int kLineGap = 6;
constexpr int kDateTop = 2;
// Date and text start this far right of the bubble's x: a received bubble's at 2 + 22 = 24, a sent
// one's at 120 + 10 = 130.
constexpr int kReceivedInset = 22;
constexpr int kSentInset = 10;
// Lines scrolled by one notch of the wheel.
constexpr int kWheelLines = 3;

// Characters measured together for one advance width (see Advance()).
constexpr int kAdvanceRun = 16;
// Height of the centre strips: whole copies of the centre piece.
constexpr int kStripHeight = 256;

// The centre piece repeated downwards as whole copies, alpha kept; null when
// the piece is missing.
wxBitmap CentreStrip(const wxBitmap& piece)
{
    // The height check also keeps the division below from dividing by zero. OnPaint tests the
    // strip with IsOk and leaves the centre undrawn when it is null.
    if (!piece.IsOk() || piece.GetHeight() <= 0)
        return wxBitmap();
    const wxImage source = piece.ConvertToImage();
    const int width = source.GetWidth();
    const int height = source.GetHeight();
    // At least one copy, so a piece taller than the strip height still yields a strip: a 30 pixel
    // piece gives 8 copies and 240 pixels, a 300 pixel piece gives one copy. Whole copies keep the
    // pattern continuous where one strip meets the next.
    const int copies = std::max(1, kStripHeight / height);
    // The new image is left uncleared because the loops below write every pixel of it.
    wxImage strip(width, height * copies, false);
    if (source.HasAlpha())
        strip.InitAlpha();
    for (int copy = 0; copy < copies; ++copy) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int target_y = copy * height + y;
                strip.SetRGB(x, target_y, source.GetRed(x, y), source.GetGreen(x, y), source.GetBlue(x, y));
                if (source.HasAlpha())
                    strip.SetAlpha(x, target_y, source.GetAlpha(x, y));
            }
        }
    }
    // The copied pixels still hold the source's mask colour, so naming the same colour here keeps
    // them transparent.
    if (source.HasMask())
        strip.SetMaskColour(source.GetMaskRed(), source.GetMaskGreen(), source.GetMaskBlue());
    return wxBitmap(strip);
}

}  // namespace

// Without a bottom piece the bubble ends where its centre area ends, so the spacing of the next
// bubble and the search in BubblesBetween still hold.
int MessageBubble::Bottom() const
{
    return bottomY + (bottom != nullptr && bottom->IsOk() ? bottom->GetHeight() : 0);
}

DhKindMessageWindow::DhKindMessageWindow(wxWindow* parent, wxWindowID id)
{
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL | wxBORDER_NONE, "messageWindow");
    receivedBottom = ThemeBitmap("image/content/message/incoming_bottom.png");
    receivedCentre = ThemeBitmap("image/content/message/incoming_center.png");
    receivedTop = ThemeBitmap("image/content/message/incoming_top.png");
    sentBottom = ThemeBitmap("image/content/message/outgoing_bottom.png");
    sentCentre = ThemeBitmap("image/content/message/outgoing_center.png");
    sentTop = ThemeBitmap("image/content/message/outgoing_top.png");

    // The strips are built from the loaded centre pieces, so this must follow the loading above.
    receivedStrip = CentreStrip(receivedCentre);
    sentStrip = CentreStrip(sentCentre);

    SetBackgroundColour(*wxWHITE);
    // One scroll unit is one pixel, so ScrollByPixels can pass pixel positions to Scroll and read
    // them back from GetViewStart without converting.
    SetScrollRate(1, 1);
    SetVirtualSize(kVirtualWidth, 800);
    ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
    lineHeight = GetCharHeight();
    Bind(wxEVT_PAINT, &DhKindMessageWindow::OnPaint, this);
    Bind(wxEVT_MOUSEWHEEL, &DhKindMessageWindow::OnMouseWheel, this);
    Bind(wxEVT_KEY_DOWN, &DhKindMessageWindow::OnKeyDown, this);
}

int DhKindMessageWindow::TopHeight(const wxBitmap& piece) const
{
    // Without its top piece a bubble still keeps room for its date.
    return piece.IsOk() ? piece.GetHeight() : lineHeight + 2 * kDateTop;
}

// Returns the width in sixteenths of a pixel, measured on first use and then taken from the cache.
// The DC must carry the window's font and PrepareAdvances must have run, or widths of different
// fonts would mix. A character 7.25 pixels wide gives about 116, where a single rounded
// measurement would count as 7 * 16 = 112.
int DhKindMessageWindow::Advance(wxDC& dc, wxUniChar character)
{
    const wxUint32 code = character.GetValue();
    const auto found = advances.find(code);
    if (found != advances.end())
        return found->second;
    // Sixteen copies give the advance to a sixteenth of a pixel, so that the
    // rounding of single widths does not add up along a line.
    const int width = dc.GetTextExtent(wxString(character, kAdvanceRun)).GetWidth();
    advances.emplace(code, width);
    return width;
}

// Uses the same steps as ShowConversation, so it gives the same lines for the same width. The
// one-pixel bitmap only gives the memory DC something to select; measuring draws nothing.
std::vector<wxString> DhKindMessageWindow::WrapText(const wxString& text, int width)
{
    wxBitmap scratch(1, 1);
    wxMemoryDC dc(scratch);
    dc.SetFont(GetFont());
    PrepareAdvances();
    return WrapLines(dc, text, width);
}

void DhKindMessageWindow::PrepareAdvances()
{
    const wxFont font = GetFont();
    // Cached widths hold for one font only, so a changed font empties the cache before anything is
    // measured.
    if (!(font == advancesFont)) {
        advances.clear();
        advancesFont = font;
    }
}

// Splits the text at line breaks, then fills each line with as many characters as fit and moves
// back to a space if there is one. Widths are compared in sixteenths of a pixel: 180 pixels become
// a limit of 2880.
std::vector<wxString> DhKindMessageWindow::WrapLines(wxDC& dc, const wxString& text, int width)
{
    std::vector<wxString> lines;
    if (text.empty())
        return lines;
    const long limit = static_cast<long>(width) * kAdvanceRun;
    wxString body = text;
    // The pair is replaced first; the other order would turn each "\r\n" into two line breaks and
    // add an empty line.
    body.Replace("\r\n", "\n");
    body.Replace("\r", "\n");
    std::vector<long> ends;  // ends[i]: width of paragraph[0..i], sixteenths
    size_t paragraph_start = 0;
    for (;;) {
        // Each pass takes one paragraph. A text that ends with a line break has an empty last
        // paragraph, so "a\n" gives two lines, "a" and an empty one.
        size_t paragraph_end = body.find('\n', paragraph_start);
        const bool last = paragraph_end == wxString::npos;
        if (last)
            paragraph_end = body.length();
        const wxString paragraph = body.substr(paragraph_start, paragraph_end - paragraph_start);
        const size_t length = paragraph.length();
        if (length == 0) {
            lines.push_back(wxString());
        } else {
            ends.resize(length);
            long sum = 0;
            for (size_t i = 0; i < length; ++i) {
                sum += Advance(dc, paragraph[i]);
                ends[i] = sum;
            }
            size_t start = 0;
            while (start < length) {
                // Subtracting the running width before the line's start gives the width of any
                // stretch from there without adding up its characters again.
                const long base = start > 0 ? ends[start - 1] : 0;
                size_t end = start;
                while (end < length && ends[end] - base <= limit)
                    ++end;
                if (end == length) {
                    lines.push_back(paragraph.substr(start));
                    break;
                }
                // Taking one character even when it does not fit moves the start forward;
                // otherwise the loop would never end.
                if (end == start)
                    end = start + 1;  // one character wider than a line
                // Break at the last space that fits (the space itself may be
                // the first character that does not).
                size_t space = end;
                while (space > start && paragraph[space] != ' ')
                    --space;
                size_t next = end;
                // With room for 8 characters, "hello world" has its first misfit at index 8 and
                // its space at 5, so the line is "hello" and the next begins at "world". With no
                // space after the start, the word is cut at the first misfit.
                if (space > start) {
                    size_t line_end = space;
                    while (line_end > start && paragraph[line_end - 1] == ' ')
                        --line_end;
                    lines.push_back(paragraph.substr(start, line_end - start));
                    next = space;
                } else {
                    lines.push_back(paragraph.substr(start, end - start));
                }
                // Spaces at the break belong to neither line. If only spaces remain, the start
                // reaches the paragraph's end and no further line is added.
                while (next < length && paragraph[next] == ' ')
                    ++next;
                start = next;
            }
        }
        if (last)
            break;
        paragraph_start = paragraph_end + 1;
    }
    return lines;
}

// Walks the linked messages in order and stacks their bubbles from nextY downwards. A null chat
// leaves no bubbles and a content height of just the 100 spare pixels.
void DhKindMessageWindow::ShowConversation(const ChatRecord* chat)
{
    bubbles.clear();
    nextY = gap;
    // Read again for each conversation, so that the layout follows a font set since the last one.
    lineHeight = GetCharHeight();
    int total = 0;
    wxBitmap scratch(1, 1);
    wxMemoryDC measure(scratch);
    measure.SetFont(GetFont());
    PrepareAdvances();
    for (const MessageRecord* message = chat != nullptr ? chat->first_message : nullptr; message != nullptr;
         message = message->next) {
        auto bubble = std::make_unique<MessageBubble>();
        bubble->sent = message->is_from_me != 0;
        if (bubble->sent) {
            nextX = kSentX;
            bubble->textInset = kSentInset;
            // The bubble borrows the window's own bitmaps, so it must not outlive the window.
            bubble->top = &sentTop;
            bubble->centre = &sentCentre;
            bubble->bottom = &sentBottom;
        } else {
            nextX = kReceivedX;
            bubble->textInset = kReceivedInset;
            bubble->top = &receivedTop;
            bubble->centre = &receivedCentre;
            bubble->bottom = &receivedBottom;
        }
        bubble->date = WxFromUtf8(message->date);
        bubble->x = nextX;
        bubble->y = nextY;
        bubble->centreX = bubble->x;
        bubble->centreY = bubble->y + TopHeight(*bubble->top);
        bubble->textTop = kTextTop;
        bubble->lineGap = kLineGap;
        bubble->lineHeight = lineHeight;
        bubble->lines = WrapLines(measure, WxFromUtf8(message->text), kWrapWidth);
        // Three lines of 15 pixels need 10 + 3 * (15 + 6) = 73 pixels; an empty text still leaves
        // a centre of 10.
        bubble->centreHeight = kTextTop + static_cast<int>(bubble->lines.size()) * (lineHeight + kLineGap);
        bubble->bottomX = bubble->x;
        bubble->bottomY = bubble->centreY + bubble->centreHeight;
        nextY = bubble->Bottom() + gap;
        // The sum equals the last bubble's bottom: heights of 100 and 60 give 20 + 100 + 20 + 60 =
        // 200, and a content height of 300.
        total += gap + (bubble->Bottom() - bubble->y);
        bubbles.push_back(std::move(bubble));
    }
    contentHeight = total + kSpareHeight;
    SetVirtualSize(kVirtualWidth, contentHeight);
    Scroll(0, 0);
    Refresh(true);
}

std::pair<size_t, size_t> DhKindMessageWindow::BubblesBetween(int top, int bottom) const
{
    // Bubbles are laid out downwards without overlap: both their tops and
    // their bottoms ascend.
    const auto first = std::partition_point(bubbles.begin(), bubbles.end(),
                                            [top](const std::unique_ptr<MessageBubble>& b) {
                                                // A bubble that ends exactly at the top row is
                                                // outside. With bubbles at 20 to 120 and 140 to 200,
                                                // rows 120 to 140 give the empty range {1, 1}.
                                                return b->Bottom() <= top;
                                            });
    // Searching from the first match keeps the end from falling before the start.
    const auto end = std::partition_point(first, bubbles.end(),
                                          [bottom](const std::unique_ptr<MessageBubble>& b) { return b->y < bottom; });
    return {static_cast<size_t>(first - bubbles.begin()), static_cast<size_t>(end - bubbles.begin())};
}

void DhKindMessageWindow::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DoPrepareDC(dc);
    const wxRect box = GetUpdateRegion().GetBox();
    // The update box is in window coordinates and the bubbles in virtual ones: scrolled down by
    // 500, a box starting at 40 begins at virtual row 540.
    const wxPoint from = CalcUnscrolledPosition(box.GetTopLeft());
    const std::pair<size_t, size_t> range = BubblesBetween(from.y, from.y + box.GetHeight());

    // Must be the font the lines were measured with, or they would no longer fit the widths they
    // were broken at.
    dc.SetFont(GetFont());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxColour text_colour =
        FaceColour("/face/message/text-colour", wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    const wxColour date_colour =
        FaceColour("/face/message/date-colour", wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    for (size_t i = range.first; i < range.second; ++i) {
        const MessageBubble& bubble = *bubbles[i];
        if (bubble.top->IsOk())
            dc.DrawBitmap(*bubble.top, bubble.x, bubble.y, true);
        dc.SetTextForeground(date_colour);
        dc.DrawText(bubble.date, bubble.x + bubble.textInset, bubble.y + kDateTop);

        // The centre piece repeated downwards at its own height (drawn as
        // strips of whole copies); the last copy is cut to what remains.
        const wxBitmap& strip = bubble.sent ? sentStrip : receivedStrip;
        if (strip.IsOk() && bubble.centreHeight > 0) {
            // With a 240 pixel strip, a centre 300 high is drawn at offsets 0 and 240, and the
            // clip cuts the second strip to 60 pixels.
            dc.SetClippingRegion(bubble.centreX, bubble.centreY, strip.GetWidth(), bubble.centreHeight);
            for (int y = bubble.centreY; y < bubble.centreY + bubble.centreHeight; y += strip.GetHeight())
                dc.DrawBitmap(strip, bubble.centreX, y, true);
            // The clip must go before the text and the bottom piece are drawn, as the bottom piece
            // lies below it.
            dc.DestroyClippingRegion();
        }
        dc.SetTextForeground(text_colour);
        for (size_t line = 0; line < bubble.lines.size(); ++line) {
            const int y =
                bubble.centreY + bubble.textTop + static_cast<int>(line) * (bubble.lineHeight + bubble.lineGap);
            dc.DrawText(bubble.lines[line], bubble.centreX + bubble.textInset, y);
        }
        if (bubble.bottom->IsOk())
            dc.DrawBitmap(*bubble.bottom, bubble.bottomX, bubble.bottomY, true);
    }
    lastPainted = range.second - range.first;
}

// Limits the target to the content, so callers may overshoot: Home and End simply pass the whole
// content height. Content shorter than the window gives a limit of 0 and stays at the top.
void DhKindMessageWindow::ScrollByPixels(int pixels)
{
    int x = 0;
    int y = 0;
    GetViewStart(&x, &y);
    const int limit = std::max(0, contentHeight - GetClientSize().GetHeight());
    Scroll(x, std::max(0, std::min(limit, y + pixels)));
}

void DhKindMessageWindow::OnMouseWheel(wxMouseEvent& event)
{
    // One scroll unit is one pixel: a notch scrolls a few text lines rather
    // than a few pixels.
    wheelRotation += event.GetWheelRotation();
    // The fallback keeps the division below from dividing by zero.
    const int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
    const int notches = wheelRotation / delta;
    // The rest is kept for the next event, so wheels that report part of a notch still scroll:
    // three rotations of 50 with a delta of 120 make one notch and leave 30.
    wheelRotation -= notches * delta;
    if (notches != 0)
        ScrollByPixels(-notches * kWheelLines * (lineHeight + kLineGap));
}

void DhKindMessageWindow::OnKeyDown(wxKeyEvent& event)
{
    // A page is one line step shorter than the window, so a line stays in view as a reading aid; a
    // very low window still moves by one pixel.
    const int page = std::max(1, GetClientSize().GetHeight() - (lineHeight + kLineGap));
    switch (event.GetKeyCode()) {
    case WXK_UP:
        ScrollByPixels(-(lineHeight + kLineGap));
        break;
    case WXK_DOWN:
        ScrollByPixels(lineHeight + kLineGap);
        break;
    case WXK_PAGEUP:
        ScrollByPixels(-page);
        break;
    case WXK_PAGEDOWN:
    case WXK_SPACE:
        ScrollByPixels(page);
        break;
    case WXK_HOME:
        ScrollByPixels(-contentHeight);
        break;
    case WXK_END:
        ScrollByPixels(contentHeight);
        break;
    default:
        // Unhandled keys are passed on, so that default processing still sees them.
        event.Skip();
        break;
    }
}
