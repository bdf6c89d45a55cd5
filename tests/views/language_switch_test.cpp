// Switching the language in the real main window: the choice is stored,
// every view and menu shows the new language at once, and the next start
// opens in it. The frame finds the staged catalogues through the lookup
// folder added before any frame exists.
#include "views_env.h"

#include "device_content_view.h"
#include "dh_word_button.h"
#include "language.h"
#include "left_pane.h"
#include "no_device_view.h"
#include "paths.h"
#include "right_pane.h"
#include "tool_bar.h"
#include "transfer_app.h"
#include "transfer_frame.h"
#include "zl_menu_bar.h"
#include "zl_title_bar.h"

#include <gtest/gtest.h>

#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/srchctrl.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/translation.h>
#include <wx/treectrl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

using viewtest::PumpFor;
using viewtest::PumpUntil;

// The temporary buffer that utf8_str() returns dies at the end of the statement, so the bytes are
// copied into a std::string that gtest can compare and print.
std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }

// Returns the whole file byte for byte. A file that cannot be opened gives an empty string, so a
// missing choice shows up as a failed comparison. A stray newline after the number would fail it
// too.
std::string StoredText()
{
    std::ifstream in(std::string(GetLanguageFilePath().utf8_str()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Walks a menu depth first. Separators have no text and are passed over. The label is taken
// without mnemonics and accelerators, because the catalogue lookup in UntranslatedTexts needs the
// bare words.
void AddMenuTexts(const wxMenu* menu, std::set<wxString>& texts)
{
    for (const wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator())
            continue;
        texts.insert(item->GetItemLabelText());
        if (item->GetSubMenu() != nullptr)
            AddMenuTexts(item->GetSubMenu(), texts);
    }
}

void AddTreeTexts(const wxTreeCtrl* tree, const wxTreeItemId& item, std::set<wxString>& texts)
{
    // An empty tree has an invalid root item, so a tree without a device adds nothing.
    if (!item.IsOk())
        return;
    // The count has to go, or the lookup would never find the word. A root such as "Eleanor's
    // iPhone" becomes "Eleanor's", which is harmless. A label with no space becomes empty, and
    // UntranslatedTexts passes over empty texts.
    texts.insert(tree->GetItemText(item).BeforeLast(' '));  // "Music (8)" -> "Music"
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
         child = tree->GetNextChild(item, cookie))
        AddTreeTexts(tree, child, texts);
}

// Every text the window shows: labels, tool tips, hints, menu items, tree
// items and column titles, under `window` and its children.
void AddWindowTexts(const wxWindow* window, std::set<wxString>& texts)
{
    if (!window->GetLabel().empty())
        texts.insert(window->GetLabel());
    if (const wxToolTip* tip = window->GetToolTip())
        texts.insert(tip->GetTip());
    // These type checks do not exclude one another: a control adds its own label first and then
    // whatever its class shows beyond that, such as the hint of a search box or the items of a
    // menu that is not open.
    if (auto* search = dynamic_cast<const wxSearchCtrl*>(window))
        texts.insert(search->GetDescriptiveText());
    if (auto* button = dynamic_cast<const ZlMenuButton*>(window); button && button->GetMenu())
        AddMenuTexts(button->GetMenu(), texts);
    if (auto* tree = dynamic_cast<const wxTreeCtrl*>(window))
        AddTreeTexts(tree, tree->GetRootItem(), texts);
    if (auto* list = dynamic_cast<const wxDataViewCtrl*>(window)) {
        for (unsigned int i = 0; i < list->GetColumnCount(); ++i)
            texts.insert(list->GetColumn(i)->GetTitle());
    }
    // There is no test for visibility, so pages that are hidden at the moment are searched as
    // well. A label that was missed on a page nobody looked at is found without opening that page.
    for (const wxWindow* child : window->GetChildren())
        AddWindowTexts(child, texts);
}

// The texts of the window that are English source strings with another
// translation in the current catalogue: each one is a label that was not
// relabelled.
std::set<std::string> UntranslatedTexts(const wxWindow* window)
{
    std::set<wxString> texts;
    AddWindowTexts(window, texts);
    std::set<std::string> untranslated;
    for (const wxString& text : texts) {
        const wxString trimmed = text.Strip(wxString::both);
        // A label may be padded with spaces for layout, and the padded form is then no key of the
        // catalogue. Trying the trimmed form too finds it: " Export " is looked up once as it
        // stands and once as "Export".
        for (const wxString& candidate : {text, trimmed}) {
            // wxGetTranslation returns its argument when the catalogue has no entry. Text that is
            // already translated, a device name or a song title therefore compares equal and is
            // not reported. A source string whose translation is spelled the same also passes.
            if (!candidate.empty() && wxGetTranslation(candidate) != candidate)
                untranslated.insert(Utf8(candidate));
        }
    }
    return untranslated;
}

std::string Lines(const std::set<std::string>& texts)
{
    std::string out;
    for (const std::string& text : texts)
        out += "  \"" + text + "\"\n";
    return out;
}

// SetUp does not open the frame: each test calls Open itself, so a test can prepare the stored
// file first or open a second frame to stand for the next start.
class LanguageSwitchTest : public ::testing::Test {
protected:
    // EveryLanguageTest inherits this function, so gtest runs it again for that suite.
    static void SetUpTestSuite() { wxFileTranslationsLoader::AddCatalogLookupPathPrefix(QFF_LANGUAGE_FOLDER); }

    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs, with
        // `frame` null.
        if (viewtest::Sim() == nullptr)
            GTEST_SKIP() << "devicesim did not start with the sample device";
        // Without the stored choice each test begins as a first start, whatever language the test
        // before it left behind. The result is ignored because a file that is not there is just as
        // good.
        std::remove(GetLanguageFilePath().utf8_str());
    }
    void TearDown() override
    {
        viewtest::CloseFrame(frame);
        frame = nullptr;
    }

    void Open()
    {
        // All four pointers belong to the frame opened here. A second Open in the same test
        // replaces them, and those of the closed frame must not be used in between.
        frame = viewtest::OpenFrame();
        left = dynamic_cast<LeftPane*>(GetTransferApp()->GetLeftPane());
        right = dynamic_cast<RightPane*>(GetTransferApp()->GetRightPane());
        ASSERT_NE(left, nullptr);
        ASSERT_NE(right, nullptr);
        tool_bar = frame->GetSkinToolBar();
    }

    // Chooses `id` from the language menu as a click would: the command goes
    // to the tool bar, which queues the change to the main frame.
    void Choose(int id)
    {
        wxMenu* languages = tool_bar->GetLanguageMenu();
        ASSERT_NE(languages, nullptr);
        ASSERT_NE(languages->FindItem(id), nullptr) << id;
        // A real click on a radio item moves the check mark before the command is sent. The event
        // below is made by hand, so the mark is moved by hand first.
        languages->Check(id, true);
        wxCommandEvent command(wxEVT_MENU, id);
        command.SetEventObject(languages);
        tool_bar->ProcessWindowEvent(command);
        PumpFor(50);
    }

    int CheckedLanguage() const
    {
        // Stays -1 when nothing is checked. If several items were checked, the last one in menu
        // order would be returned.
        int checked = -1;
        for (const wxMenuItem* item : tool_bar->GetLanguageMenu()->GetMenuItems()) {
            if (item->IsChecked())
                checked = item->GetId();
        }
        return checked;
    }

    std::vector<std::string> MenuBarLabels() const
    {
        std::vector<std::string> labels;
        for (const ZlMenuButton* button : tool_bar->GetMenuBar()->GetButtons())
            labels.push_back(Utf8(button->GetLabel()));
        return labels;
    }

    // Shows every page that has labels: the music list (columns and the
    // filter lists), the summary and, with the chooser's device, the tree.
    void ShowMusic()
    {
        ASSERT_TRUE(left->SelectCategory(kNavMusic));
        PumpFor(20);
    }

    TransferFrame* frame = nullptr;
    LeftPane* left = nullptr;
    RightPane* right = nullptr;
    ToolBar* tool_bar = nullptr;
};

TEST_F(LanguageSwitchTest, FirstStartStoresEnglishAndChecksIt)
{
    Open();
    // SetUp removed the file, so this value comes from the start itself. In the language menu 58
    // is the number of English.
    EXPECT_EQ(StoredText(), "58");
    EXPECT_EQ(tool_bar->GetLanguage(), 58);
    EXPECT_EQ(CheckedLanguage(), 58);
    EXPECT_EQ(MenuBarLabels(), (std::vector<std::string>{"File", "Edit", "Advanced", "Help"}));
    EXPECT_EQ(Utf8(tool_bar->GetExportButton()->GetLabel()), "Export");
}

TEST_F(LanguageSwitchTest, LanguageMenuListsTheSevenInTheirOwnNames)
{
    Open();
    std::vector<std::string> labels;
    std::vector<int> ids;
    for (const wxMenuItem* item : tool_bar->GetLanguageMenu()->GetMenuItems()) {
        labels.push_back(Utf8(item->GetItemLabelText()));
        ids.push_back(item->GetId());
        EXPECT_TRUE(item->IsRadio());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"中文简体", "中文繁体", "Deutsch", "English", "Français",
                                                "Italiano", "日本語"}));
    // The numbers stand in menu order, which is not numeric order, and pair with the labels above:
    // the third entry is Deutsch with 89, the fourth English with 58.
    EXPECT_EQ(ids, (std::vector<int>{46, 47, 89, 58, 80, 110, 112}));
}

TEST_F(LanguageSwitchTest, ChoosingGermanRelabelsEveryViewAndMenuWithoutARestart)
{
    Open();
    ShowMusic();
    ASSERT_EQ(right->GetPage(), RightPane::kMediaPage);

    // The command is sent here instead of through Choose, because Choose processes events at once
    // and this test must look at the menu bar between the command and the queued change.
    wxMenu* languages = tool_bar->GetLanguageMenu();
    languages->Check(89, true);
    wxCommandEvent command(wxEVT_MENU, 89);
    command.SetEventObject(languages);
    tool_bar->ProcessWindowEvent(command);
    // The change is queued: the menu that sent the command is still in use.
    EXPECT_EQ(MenuBarLabels()[0], "File");
    PumpFor(50);

    EXPECT_EQ(StoredText(), "89");
    EXPECT_EQ(MenuBarLabels(), (std::vector<std::string>{"Datei", "Bearbeiten", "Erweitert", "Hilfe"}));
    EXPECT_EQ(CheckedLanguage(), 89);
    EXPECT_EQ(Utf8(tool_bar->GetExportButton()->GetLabel()), "Exportieren");
    EXPECT_EQ(Utf8(tool_bar->GetSearchBox()->GetDescriptiveText()), "Suchen");
    EXPECT_EQ(Utf8(right->GetNoDeviceView()->GetTitleText()), "Erste Schritte");
    EXPECT_EQ(Utf8(frame->GetTitleBar()->GetTitleControl()->GetLabel()), "Quillon Ferrule Free");
    // Setting a new label must leave the title's font as it was.
    EXPECT_EQ(frame->GetTitleBar()->GetTitleControl()->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(Utf8(left->GetNavigationTree()->GetItemText(left->GetCategoryItem(kNavMusic))), "Musik (8)");

    // The checks above name a few controls; this search covers the whole window and prints each
    // label that was missed.
    const std::set<std::string> left_over = UntranslatedTexts(frame);
    EXPECT_TRUE(left_over.empty()) << "still in English after the switch:\n" << Lines(left_over);
}

TEST_F(LanguageSwitchTest, TheNextStartOpensInTheStoredLanguage)
{
    Open();
    Choose(112);
    ASSERT_EQ(StoredText(), "112");
    viewtest::CloseFrame(frame);
    // TearDown closes whatever `frame` points to, so the pointer is cleared in case the second
    // Open does not get as far as replacing it.
    frame = nullptr;

    Open();
    EXPECT_EQ(tool_bar->GetLanguage(), 112);
    EXPECT_EQ(CheckedLanguage(), 112);
    EXPECT_EQ(MenuBarLabels(), (std::vector<std::string>{"ファイル", "編集", "詳細設定", "ヘルプ"}));
    ShowMusic();
    const std::set<std::string> left_over = UntranslatedTexts(frame);
    EXPECT_TRUE(left_over.empty()) << "in English at start:\n" << Lines(left_over);
}

// The parameter is the number of one language, as the menu's items carry it.
class EveryLanguageTest : public LanguageSwitchTest, public ::testing::WithParamInterface<int> {};

TEST_P(EveryLanguageTest, SwitchesAndSwitchesBackToEnglish)
{
    Open();
    ShowMusic();
    Choose(GetParam());
    EXPECT_EQ(StoredText(), std::to_string(GetParam()));
    EXPECT_EQ(CheckedLanguage(), GetParam());
    EXPECT_EQ(ShownLanguage(), GetParam());
    // One label that merely differs from the English is enough here, so the same line serves all
    // six languages.
    EXPECT_NE(MenuBarLabels()[1], "Edit");
    std::set<std::string> left_over = UntranslatedTexts(frame);
    EXPECT_TRUE(left_over.empty()) << "still in English:\n" << Lines(left_over);

    // Going back proves that labels are made from their source strings: a control that looked up
    // its current, already translated text would find no entry and keep it.
    Choose(58);
    EXPECT_EQ(MenuBarLabels(), (std::vector<std::string>{"File", "Edit", "Advanced", "Help"}));
    EXPECT_EQ(Utf8(left->GetNavigationTree()->GetItemText(left->GetCategoryItem(kNavMusic))), "Music (8)");
    EXPECT_EQ(CheckedLanguage(), 58);
}

// English is left out because the test demands a label that differs from "Edit". The name function
// turns 89 into the test name suffix "/89".
INSTANTIATE_TEST_SUITE_P(Offered, EveryLanguageTest, ::testing::Values(46, 47, 89, 80, 110, 112),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
