// The message window: bubble layout of a conversation, line breaking,
// scrolling, painting only what is in view, missing theme pieces.
#include "message_view.h"
#include "views_gui_env.h"

#include "ferrule.h"
#include "theme_images.h"

#include <wx/sizer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One message to be built. The struct keeps only the pointer, so the text must stay alive until
// MakeChat has copied it, as words and word do in the long message test.
struct Line {
    bool sent;
    const char* text;  // null: a message without text
};

// A conversation of malloc'd records, freed with FerruleFreeChatList.
ChatRecord* MakeChat(const std::vector<Line>& lines)
{
    // calloc leaves each pointer and count zero, so an empty list gives a chat whose first_message
    // and last_message are null, and the final message's next is null without being set.
    auto* chat = static_cast<ChatRecord*>(std::calloc(1, sizeof(ChatRecord)));
    chat->title = strdup("+15550100");
    chat->contact_name = strdup("Ada Lovelace");
    MessageRecord* previous = nullptr;
    int n = 0;
    for (const Line& line : lines) {
        auto* message = static_cast<MessageRecord*>(std::calloc(1, sizeof(MessageRecord)));
        // A null text stays null instead of becoming an empty string, so a test can give the
        // window both cases.
        message->text = line.text != nullptr ? strdup(line.text) : nullptr;
        char date[32];
        // Messages are one minute apart: number 0 is at 09:00 on the 1st, number 61 at 09:01 on
        // the 2nd. The remainder by 28 keeps the day within the month, so dates start again after
        // 1680 messages.
        std::snprintf(date, sizeof date, "2014-01-%02d 09:%02d:00", 1 + n / 60 % 28, n % 60);
        message->date = strdup(date);
        message->is_from_me = line.sent ? 1 : 0;
        message->prev = previous;
        if (previous != nullptr)
            previous->next = message;
        else
            chat->first_message = message;
        chat->last_message = message;
        previous = message;
        ++n;
    }
    chat->message_count = n;
    return chat;
}

class MessageViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame_ = viewtest::MakeFrame(500, 400);
        window_ = new DhKindMessageWindow(frame_);
        frame_->GetSizer()->Add(window_, 1, wxEXPAND);
        frame_->Layout();
        // The size settles through events. Tests that derive page heights or the last scroll
        // position from the client area need it to be final before they begin.
        viewtest::PumpUntil([this] { return window_->GetClientSize().GetHeight() >= 390; }, 3000);
    }
    void TearDown() override
    {
        // Destroy only queues a top-level frame for deletion. Pumping lets the deletion run, so
        // the window is gone before the records it was given are freed.
        frame_->Destroy();
        viewtest::PumpFor(20);
        FerruleFreeChatList(chat_);
    }
    // Replaces the shown conversation and paints it, so bubbles and painted count both belong to
    // the new one. MakeChat copies the texts, so a list written at the call is enough.
    void Show(const std::vector<Line>& lines)
    {
        FerruleFreeChatList(chat_);
        chat_ = MakeChat(lines);
        window_->ShowConversation(chat_);
        Repaint();
    }
    void Repaint()
    {
        // Refresh only marks the window as dirty; Update paints it at once, which brings
        // GetLastPaintedCount up to date.
        window_->Refresh();
        window_->Update();
        viewtest::PumpFor(30);
    }
    // GetViewStart answers in scroll units. Tests compare the result with pixel positions such as
    // a bubble's y, so they rely on a vertical scroll step of one pixel.
    int ViewTop() const
    {
        int x = 0;
        int y = 0;
        window_->GetViewStart(&x, &y);
        return y;
    }

    wxFrame* frame_ = nullptr;
    DhKindMessageWindow* window_ = nullptr;
    // Owned by the fixture and freed by the next Show or by TearDown; the first Show passes null
    // to FerruleFreeChatList.
    ChatRecord* chat_ = nullptr;
};

TEST_F(MessageViewTest, ReceivedLeftSentRightTwentyPixelsApartWithTheirDates)
{
    Show({{false, "Are you coming tonight?"}, {true, "Yes, at eight."}, {false, "Good"}, {true, "See you"}});
    const auto& bubbles = window_->GetBubbles();
    ASSERT_EQ(bubbles.size(), 4u);
    EXPECT_EQ(bubbles[0]->y, 20);
    for (size_t i = 0; i < bubbles.size(); ++i) {
        const MessageBubble& bubble = *bubbles[i];
        const bool sent = i % 2 == 1;
        EXPECT_EQ(bubble.sent, sent);
        EXPECT_EQ(bubble.x, sent ? 120 : 2);
        EXPECT_EQ(bubble.textInset, sent ? 10 : 22);
        EXPECT_EQ(bubble.centreY, bubble.y + bubble.top->GetHeight());
        EXPECT_EQ(bubble.bottomY, bubble.centreY + bubble.centreHeight);
        // Ten pixels of padding, then six pixels of spacing for each line. With a line height of
        // 16, one line gives 32 and two lines give 54.
        EXPECT_EQ(bubble.centreHeight, 10 + static_cast<int>(bubble.lines.size()) * (bubble.lineHeight + 6));
        if (i > 0) {
            EXPECT_EQ(bubble.y, bubbles[i - 1]->Bottom() + 20);
        }
    }
    EXPECT_EQ(bubbles[1]->date, "2014-01-01 09:01:00");
    EXPECT_EQ(bubbles[0]->lines, (std::vector<wxString>{"Are you coming tonight?"}));
    EXPECT_EQ(viewtest::AssertCount(), 0);
}

TEST_F(MessageViewTest, LongMessageIsBrokenIntoLinesThatFitTheBubble)
{
    const std::string words =
        "The tide tables for the northern harbour changed again this week, so the ferry leaves twenty "
        "minutes earlier on Saturdays and the last crossing on Sunday is cancelled until further notice.";
    const std::string word(120, 'x');
    Show({{false, words.c_str()}, {true, word.c_str()}});
    const auto& bubbles = window_->GetBubbles();
    ASSERT_EQ(bubbles.size(), 2u);
    ASSERT_GT(bubbles[0]->lines.size(), 2u);
    wxString joined;
    for (const wxString& line : bubbles[0]->lines) {
        EXPECT_LE(window_->GetTextExtent(line).GetWidth(), DhKindMessageWindow::kWrapWidth) << line;
        // The space at a break belongs to neither line, which is why one is put back when the
        // lines are joined.
        EXPECT_FALSE(line.StartsWith(" ") || line.EndsWith(" ")) << line;
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, wxString::FromUTF8(words.c_str())) << "no word is lost or split";
    for (size_t i = 0; i + 1 < bubbles[0]->lines.size(); ++i) {
        // Checks that each line is filled as far as it goes, with three pixels of tolerance.
        // BeforeFirst returns the whole string when there is no space, so a following line of one
        // word works too.
        const wxString longer = bubbles[0]->lines[i] + " " + bubbles[0]->lines[i + 1].BeforeFirst(' ');
        EXPECT_GT(window_->GetTextExtent(longer).GetWidth(), DhKindMessageWindow::kWrapWidth - 3)
            << "the next word would not have fitted: " << longer;
    }
    ASSERT_GT(bubbles[1]->lines.size(), 1u) << "a word wider than a line is cut";
    wxString rejoined;
    for (const wxString& line : bubbles[1]->lines) {
        EXPECT_LE(window_->GetTextExtent(line).GetWidth(), DhKindMessageWindow::kWrapWidth);
        // Joined without a separator, because a cut inside a word must neither drop nor add a
        // character.
        rejoined += line;
    }
    EXPECT_EQ(rejoined, wxString(word));
}

TEST_F(MessageViewTest, LineBreaksAndEmptyMessages)
{
    Show({{true, "first\n\nthird"}, {false, nullptr}, {false, ""}});
    const auto& bubbles = window_->GetBubbles();
    ASSERT_EQ(bubbles.size(), 3u);
    EXPECT_EQ(bubbles[0]->lines, (std::vector<wxString>{"first", "", "third"}));
    EXPECT_EQ(bubbles[0]->lineHeight, window_->GetCharHeight()) << "one line's height, whatever the text";
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(bubbles[i]->lines.empty());
        EXPECT_EQ(bubbles[i]->centreHeight, 10) << "a date and an empty bubble";
        EXPECT_FALSE(bubbles[i]->date.empty());
    }
}

TEST_F(MessageViewTest, BottomOfTheConversationHasOneHundredSparePixels)
{
    std::vector<Line> lines;
    for (int i = 0; i < 40; ++i)
        lines.push_back({i % 3 == 0, "Message text long enough to need a second line in its bubble, surely."});
    Show(lines);
    const auto& bubbles = window_->GetBubbles();
    // The spare pixels come after the last bubble's bottom edge and count towards the scrollable
    // height, so the End key below must reach them as well.
    EXPECT_EQ(window_->GetContentHeight(), bubbles.back()->Bottom() + 100);
    EXPECT_EQ(window_->GetVirtualSize().GetHeight(), window_->GetContentHeight());

    wxKeyEvent end(wxEVT_KEY_DOWN);
    end.m_keyCode = WXK_END;
    window_->GetEventHandler()->ProcessEvent(end);
    Repaint();
    EXPECT_EQ(ViewTop() + window_->GetClientSize().GetHeight(), window_->GetContentHeight());
}

TEST_F(MessageViewTest, ConversationWithoutMessagesIsEmptyAndOneHundredHigh)
{
    Show({});
    EXPECT_TRUE(window_->GetBubbles().empty());
    EXPECT_EQ(window_->GetContentHeight(), 100);
    window_->ShowConversation(nullptr);
    EXPECT_EQ(window_->GetContentHeight(), 100);
    Repaint();
}

TEST_F(MessageViewTest, PaintDrawsOnlyTheBubblesInView)
{
    std::vector<Line> lines;
    for (int i = 0; i < 2000; ++i)
        lines.push_back({i % 2 == 0, "Short note"});
    Show(lines);
    // Takes 60 pixels as the least distance between bubbles and adds two for those cut off at the
    // edges: a height of 400 allows 6 + 2 = 8.
    const size_t per_screen = static_cast<size_t>(window_->GetClientSize().GetHeight() / 60 + 2);
    EXPECT_GT(window_->GetLastPaintedCount(), 0u);
    EXPECT_LE(window_->GetLastPaintedCount(), per_screen);

    window_->Scroll(0, window_->GetContentHeight() / 2);
    Repaint();
    const int top = ViewTop();
    // The range is half open: first is the topmost bubble reaching below the upper edge, second is
    // one past the last. The checks below test the neighbours on that boundary.
    const std::pair<size_t, size_t> range = window_->BubblesBetween(top, top + window_->GetClientSize().GetHeight());
    ASSERT_LT(range.first, range.second);
    EXPECT_GT(range.first, 900u);
    const auto& bubbles = window_->GetBubbles();
    EXPECT_GT(bubbles[range.first]->Bottom(), top);
    EXPECT_LE(bubbles[range.first - 1]->Bottom(), top);
    EXPECT_LT(bubbles[range.second - 1]->y, top + window_->GetClientSize().GetHeight());
    EXPECT_LE(window_->GetLastPaintedCount(), per_screen);
}

TEST_F(MessageViewTest, WheelNotchScrollsThreeLines)
{
    std::vector<Line> lines(60, Line{false, "Scroll me"});
    Show(lines);
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetEventObject(window_);
    // A negative rotation scrolls down, and 120 out of a delta of 120 is exactly one notch.
    wheel.m_wheelRotation = -120;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    wheel.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
    window_->GetEventHandler()->ProcessEvent(wheel);
    viewtest::PumpFor(20);
    EXPECT_EQ(ViewTop(), 3 * (window_->GetCharHeight() + 6));
}

TEST(MessageViewThemeTest, MissingBubblePiecesDrawNothingButKeepRoomForTheDate)
{
    // The missing archive must be set before the window is constructed, so this test cannot use
    // the fixture. The real path returns before the conversation is shown, so later tests get
    // their images.
    SetThemeArchivePath("/nonexistent/default.zip");
    wxFrame* frame = viewtest::MakeFrame(500, 300);
    auto* window = new DhKindMessageWindow(frame);
    frame->GetSizer()->Add(window, 1, wxEXPAND);
    frame->Layout();
    SetThemeArchivePath(QFF_THEME_ARCHIVE);
    ChatRecord* chat = MakeChat({{false, "hello"}, {true, "there"}});
    window->ShowConversation(chat);
    window->Refresh();
    window->Update();
    viewtest::PumpFor(30);
    const auto& bubbles = window->GetBubbles();
    ASSERT_EQ(bubbles.size(), 2u);
    EXPECT_GE(bubbles[0]->centreY - bubbles[0]->y, window->GetCharHeight());
    EXPECT_EQ(bubbles[1]->y, bubbles[0]->Bottom() + 20);
    frame->Destroy();
    viewtest::PumpFor(20);
    FerruleFreeChatList(chat);
}

}  // namespace
