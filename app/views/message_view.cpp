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
constexpr int kReceivedInset = 22;
constexpr int kSentInset = 10;
// Lines scrolled by one notch of the wheel.
constexpr int kWheelLines = 3;

}  // namespace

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

    SetBackgroundColour(*wxWHITE);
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

std::vector<wxString> DhKindMessageWindow::WrapText(const wxString& text, int width) const
{
    // Measured on a memory context: the window may not be realised yet.
    wxBitmap scratch(1, 1);
    wxMemoryDC dc(scratch);
    dc.SetFont(GetFont());
    return WrapLines(dc, text, width);
}

std::vector<wxString> DhKindMessageWindow::WrapLines(wxDC& dc, const wxString& text, int width)
{
    std::vector<wxString> lines;
    if (text.empty())
        return lines;
    wxString body = text;
    body.Replace("\r\n", "\n");
    body.Replace("\r", "\n");
    size_t paragraph_start = 0;
    for (;;) {
        size_t paragraph_end = body.find('\n', paragraph_start);
        const bool last = paragraph_end == wxString::npos;
        if (last)
            paragraph_end = body.length();
        const wxString paragraph = body.substr(paragraph_start, paragraph_end - paragraph_start);
        if (paragraph.empty()) {
            lines.push_back(wxString());
        } else {
            wxArrayInt widths;  // widths[i]: width of paragraph[0..i]
            if (!dc.GetPartialTextExtents(paragraph, widths) || widths.size() != paragraph.length()) {
                lines.push_back(paragraph);
            } else {
                const size_t length = paragraph.length();
                size_t start = 0;
                while (start < length) {
                    const int base = start > 0 ? widths[start - 1] : 0;
                    size_t end = start;
                    while (end < length && widths[end] - base <= width)
                        ++end;
                    if (end == length) {
                        lines.push_back(paragraph.substr(start));
                        break;
                    }
                    if (end == start)
                        end = start + 1;  // one character wider than a line
                    // Break at the last space that fits (the space itself may
                    // be the first character that does not).
                    size_t space = end;
                    while (space > start && paragraph[space] != ' ')
                        --space;
                    size_t next = end;
                    if (space > start) {
                        size_t line_end = space;
                        while (line_end > start && paragraph[line_end - 1] == ' ')
                            --line_end;
                        lines.push_back(paragraph.substr(start, line_end - start));
                        next = space;
                    } else {
                        lines.push_back(paragraph.substr(start, end - start));
                    }
                    while (next < length && paragraph[next] == ' ')
                        ++next;
                    start = next;
                }
            }
        }
        if (last)
            break;
        paragraph_start = paragraph_end + 1;
    }
    return lines;
}

void DhKindMessageWindow::ShowConversation(const ChatRecord* chat)
{
    bubbles.clear();
    nextY = gap;
    lineHeight = GetCharHeight();
    int total = 0;
    wxBitmap scratch(1, 1);
    wxMemoryDC measure(scratch);
    measure.SetFont(GetFont());
    for (const MessageRecord* message = chat != nullptr ? chat->first_message : nullptr; message != nullptr;
         message = message->next) {
        auto bubble = std::make_unique<MessageBubble>();
        bubble->sent = message->is_from_me != 0;
        if (bubble->sent) {
            nextX = kSentX;
            bubble->textInset = kSentInset;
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
        bubble->centreHeight = kTextTop + static_cast<int>(bubble->lines.size()) * (lineHeight + kLineGap);
        bubble->bottomX = bubble->x;
        bubble->bottomY = bubble->centreY + bubble->centreHeight;
        nextY = bubble->Bottom() + gap;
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
                                            [top](const std::unique_ptr<MessageBubble>& b) { return b->Bottom() <= top; });
    const auto end = std::partition_point(first, bubbles.end(),
                                          [bottom](const std::unique_ptr<MessageBubble>& b) { return b->y < bottom; });
    return {static_cast<size_t>(first - bubbles.begin()), static_cast<size_t>(end - bubbles.begin())};
}

void DhKindMessageWindow::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DoPrepareDC(dc);
    const wxRect box = GetUpdateRegion().GetBox();
    const wxPoint from = CalcUnscrolledPosition(box.GetTopLeft());
    const std::pair<size_t, size_t> range = BubblesBetween(from.y, from.y + box.GetHeight());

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

        // The centre piece repeated downwards at its own height; the last
        // copy is cut to what remains.
        const wxBitmap& centre = *bubble.centre;
        if (centre.IsOk() && centre.GetHeight() > 0 && bubble.centreHeight > 0) {
            dc.SetClippingRegion(bubble.centreX, bubble.centreY, centre.GetWidth(), bubble.centreHeight);
            for (int y = bubble.centreY; y < bubble.centreY + bubble.centreHeight; y += centre.GetHeight())
                dc.DrawBitmap(centre, bubble.centreX, y, true);
            dc.DestroyClippingRegion();
        }
        dc.SetTextForeground(text_colour);
        for (size_t line = 0; line < bubble.lines.size(); ++line) {
            const int y = bubble.centreY + bubble.textTop + static_cast<int>(line) * (bubble.lineHeight + bubble.lineGap);
            dc.DrawText(bubble.lines[line], bubble.centreX + bubble.textInset, y);
        }
        if (bubble.bottom->IsOk())
            dc.DrawBitmap(*bubble.bottom, bubble.bottomX, bubble.bottomY, true);
    }
    lastPainted = range.second - range.first;
}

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
    const int delta = event.GetWheelDelta() > 0 ? event.GetWheelDelta() : 120;
    const int notches = wheelRotation / delta;
    wheelRotation -= notches * delta;
    if (notches != 0)
        ScrollByPixels(-notches * kWheelLines * (lineHeight + kLineGap));
}

void DhKindMessageWindow::OnKeyDown(wxKeyEvent& event)
{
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
        event.Skip();
        break;
    }
}
