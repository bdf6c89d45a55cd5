// The navigation pane: detection start and end, the chooser, the category
// tree and the page of each tree item, and plug-started detections.
#include "left_pane.h"

#include "app_events.h"
#include "client.h"
#include "content_rows.h"
#include "detect_thread.h"
#include "device_content_view.h"
#include "device_hotplug.h"
#include "device_info_view.h"
#include "right_pane.h"
#include "text_util.h"
#include "theme_images.h"
#include "view_host.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <limits>
#include <cstdio>

namespace {

const char* const kTreeImages[] = {
    "image/client/navigation/ipad.png",       "image/client/navigation/iphone.png",
    "image/client/navigation/ipod.png",       "image/client/navigation/unknow.png",
    "image/client/navigation/music.png",      "image/client/navigation/movie.png",
    "image/client/navigation/tv_show.png",    "image/client/navigation/podcast.png",
    "image/client/navigation/audiobook.png",  "image/client/navigation/book.png",
    "image/client/navigation/ringtone.png",   "image/client/navigation/playlist.png",
    "image/client/navigation/voice_memo.png", "image/client/navigation/camera_roll.png",
    "image/client/navigation/photo.png",      "image/client/navigation/contacts.png",
    "image/client/navigation/messages.png",   "image/client/navigation/notes.png",
    "image/client/navigation/safari.png",
};
constexpr int kTreeImageSize = 16;

// The fifteen top-level categories in tree order: kind, name, image.
struct Category {
    int kind;
    const char* name;
    int image;
};
const Category kCategories[LeftPane::kCategoryCount] = {
    {kNavMusic, wxTRANSLATE("Music"), 4}, {kNavMovies, wxTRANSLATE("Movies"), 5},
    {kNavTvShows, wxTRANSLATE("TV Shows"), 6}, {kNavPodcasts, wxTRANSLATE("Podcasts"), 7},
    {kNavAudiobooks, wxTRANSLATE("Audiobooks"), 8}, {kNavBooks, wxTRANSLATE("Books"), 9},
    {kNavRingtones, wxTRANSLATE("Ringtones"), 10}, {kNavPlaylists, wxTRANSLATE("Playlists"), 11},
    {kNavVoiceMemos, wxTRANSLATE("Voice Memos"), 12}, {kNavCameraRoll, wxTRANSLATE("Camera Roll"), 13},
    {kNavPhotos, wxTRANSLATE("Photos"), 14}, {kNavContacts, wxTRANSLATE("Contacts"), 15},
    {kNavMessages, wxTRANSLATE("Messages"), 16}, {kNavNotes, wxTRANSLATE("Notes"), 17},
    {kNavSafari, wxTRANSLATE("Safari"), 18},
};

int CategoryIndex(int kind)
{
    for (int i = 0; i < LeftPane::kCategoryCount; ++i) {
        if (kCategories[i].kind == kind)
            return i;
    }
    return -1;
}

plist_t DictItem(plist_t dict, const char* key)
{
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict, key);
}

// The number shown beside a tree item is the number of rows its page lists.
// A list's own "number" can be larger: a music list counts every store
// purchase entry, also those that have no file on the phone and no row.
int RowCountOf(int kind, plist_t node)
{
    const size_t rows = kind == kNavCameraRoll || kind == kNavPhotos ? ListItemCount(node) : MediaRowCount(kind, node);
    return static_cast<int>(std::min<size_t>(rows, std::numeric_limits<int>::max()));
}

// Right-pane page of the categories without a media list.
int PageOfKind(int kind)
{
    switch (kind) {
    case kNavCameraRoll:
        return RightPane::kCameraRollIconsPage;
    case kNavPhotos:
        return RightPane::kPhotoIconsPage;
    case kNavContacts:
        return RightPane::kContactsPage;
    case kNavMessages:
        return RightPane::kMessagesPage;
    case kNavNotes:
        return RightPane::kNotesPage;
    case kNavSafari:
        return RightPane::kBookmarksPage;
    default:
        return -1;
    }
}

// Room kept free after the end of a tree label.
constexpr int kLabelMargin = 6;

// Calls `visit` for `item` and every item below it, in tree order.
template <typename Visit>
void ForEachTreeItem(wxTreeCtrl* tree, const wxTreeItemId& item, Visit visit)
{
    if (!item.IsOk())
        return;
    visit(item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie))
        ForEachTreeItem(tree, child, visit);
}

// Where the text of `item` starts, in the tree's unscrolled coordinates, or
// -1 when the item is not laid out (inside a collapsed branch).
int TextStart(wxTreeCtrl* tree, const wxTreeItemId& item)
{
    wxRect rect;
    if (!tree->GetBoundingRect(item, rect, true))
        return -1;
    return tree->CalcUnscrolledPosition(rect.GetTopLeft()).x;
}

// `name` followed by `suffix` in at most `width` pixels of `dc`'s font: the
// name is shortened with "..." when the whole text does not fit.
wxString FitText(const wxDC& dc, const wxString& name, const wxString& suffix, int width)
{
    const wxString whole = name + suffix;
    if (width <= 0 || dc.GetTextExtent(whole).x <= width)
        return whole;
    const int room = std::max(0, width - dc.GetTextExtent(suffix).x);
    return wxControl::Ellipsize(name, dc, wxELLIPSIZE_END, room) + suffix;
}

StorageByKind StorageFromLists(const DeviceSlot& slot)
{
    auto total = [](plist_t list) { return PlistNumber(DictItem(list, "total")); };
    StorageByKind by_kind;
    by_kind.audio = total(slot.music) + total(slot.podcasts) + total(slot.audiobooks) + total(slot.ringtones) +
                    total(slot.voice_memos);
    by_kind.video = total(slot.movies) + total(slot.tv_shows);
    by_kind.photos = total(slot.camera_roll) + total(slot.photos);
    by_kind.cloud_only_pictures = PlistNumber(DictItem(slot.camera_roll, "cloud_only"));
    return by_kind;
}

}  // namespace

LeftPane::LeftPane(wxWindow* parent, const wxBitmap& background, RightPane* right, ViewHost* host)
    : right_(right), host_(host), background_(background), hotplug_timer_(this), mount_timer_(this), pair_again_timer_(this)
{
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    if (background_.IsOk())
        SetBackgroundBitmap(background_);

    device_choice_ = new wxComboBox(this, kDeviceChoiceId, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                    nullptr, wxCB_READONLY);
    refresh_button_ = new wxButton(this, kRefreshId, _("Refresh"), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    FitRefreshButton();
    // GTK gives a combo box a wide natural size; let the sizer narrow it so
    // that the Refresh button always fits beside it.
    device_choice_->SetMinSize(wxSize(60, -1));
    navigation_tree_ = new wxTreeCtrl(this, kNavigationTreeId, wxDefaultPosition, wxDefaultSize,
                                      wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE);
    auto* images = new wxImageList(kTreeImageSize, kTreeImageSize, true);
    for (const char* name : kTreeImages) {
        wxBitmap picture = ThemeBitmap(name);
        if (!picture.IsOk() || picture.GetWidth() != kTreeImageSize || picture.GetHeight() != kTreeImageSize) {
            // A missing or odd-sized picture keeps its index with an empty image.
            wxImage blank(kTreeImageSize, kTreeImageSize);
            blank.InitAlpha();
            for (int y = 0; y < kTreeImageSize; ++y)
                for (int x = 0; x < kTreeImageSize; ++x)
                    blank.SetAlpha(x, y, 0);
            if (picture.IsOk())
                blank = picture.ConvertToImage().Scale(kTreeImageSize, kTreeImageSize, wxIMAGE_QUALITY_HIGH);
            picture = wxBitmap(blank);
        }
        images->Add(picture);
    }
    navigation_tree_->AssignImageList(images);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(device_choice_, 1, wxEXPAND | wxLEFT, 2);
    top->Add(refresh_button_, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizer->Add(top, 0, wxEXPAND | wxTOP | wxBOTTOM, 10);
    sizer->Add(navigation_tree_, 1, wxEXPAND | wxLEFT, 2);
    sizer->AddSpacer(5);
    SetSizer(sizer);

    Bind(wxEVT_BUTTON, &LeftPane::OnRefresh, this, kRefreshId);
    Bind(wxEVT_COMBOBOX, &LeftPane::OnDeviceSelected, this, kDeviceChoiceId);
    Bind(wxEVT_TREE_SEL_CHANGED, &LeftPane::OnNavigationTreeCtrlChanged, this, kNavigationTreeId);
    // On the tree itself: its own handler would show the shortened text.
    navigation_tree_->Bind(wxEVT_TREE_ITEM_GETTOOLTIP, &LeftPane::OnTreeItemToolTip, this);
    navigation_tree_->Bind(wxEVT_SIZE, &LeftPane::OnTreeSize, this);
    device_choice_->Bind(wxEVT_SIZE, &LeftPane::OnChooserSize, this);
    Bind(wxEVT_THREAD, &LeftPane::OnWorkerThreadEvent, this);
    Bind(wxEVT_TIMER, &LeftPane::OnHotplugTimer, this, hotplug_timer_.GetId());
    Bind(wxEVT_TIMER, &LeftPane::OnMountTimer, this, mount_timer_.GetId());
    Bind(wxEVT_TIMER, &LeftPane::OnPairAgainTimer, this, pair_again_timer_.GetId());
    SetWorkerEventTarget(this);
    // Reads the mount table and sysfs only, never a drive: cheap enough for
    // the GUI thread every two seconds.
    mount_stamp_ = detected_mount_stamp_ = PodDiskMountStamp();
    mount_timer_.Start(kMountPollMs);
}

LeftPane::~LeftPane()
{
    // The children outlive this part of the pane (the base class destroys
    // them): their handlers here must not run on a pane half torn down.
    navigation_tree_->Unbind(wxEVT_TREE_ITEM_GETTOOLTIP, &LeftPane::OnTreeItemToolTip, this);
    navigation_tree_->Unbind(wxEVT_SIZE, &LeftPane::OnTreeSize, this);
    device_choice_->Unbind(wxEVT_SIZE, &LeftPane::OnChooserSize, this);
    SetWorkerEventTarget(nullptr);
    hotplug_timer_.Stop();
    mount_timer_.Stop();
    pair_again_timer_.Stop();
    // Unsubscribing waits for a callback in progress; none follows.
    delete hotplug_;
    hotplug_ = nullptr;
}

bool LeftPane::StartHotplugWatch()
{
    if (hotplug_ == nullptr)
        hotplug_ = new DeviceHotplugWatch();
    return hotplug_->Start();
}

void LeftPane::OnWorkerThreadEvent(wxThreadEvent& event)
{
    switch (event.GetId()) {
    case ID_DETECT_FINISHED:
        OnDetectDeviceFinished(event);
        break;
    case ID_DEVICE_PLUGGED:
        OnHotplug(event);
        break;
    case ID_CAMERA_ROLL_NEXT:
    case ID_CAMERA_ROLL_READY:
    case ID_PHOTO_NEXT:
    case ID_PHOTO_READY:
        // The picture pages answer their workers; without them a worker's
        // request stays unanswered until its generation ends.
        if (right_ == nullptr || !right_->GetContentView()->HandlePictureEvent(event))
            event.Skip();
        break;
    default:
        event.Skip();
        break;
    }
}

void LeftPane::SetCommandsEnabled(bool enabled)
{
    refresh_button_->Enable(enabled);
    if (host_ != nullptr)
        host_->EnableCommands(enabled);
}

void LeftPane::ClearTree()
{
    navigation_tree_->DeleteAllItems();
    for (wxTreeItemId& item : categories_)
        item = wxTreeItemId();
}

void LeftPane::OnRefresh(wxCommandEvent&)
{
    StartDetection();
}

void LeftPane::StartDetection()
{
    RunDetection({});
}

void LeftPane::StartPairAgain(const std::vector<std::string>& udids)
{
    RunDetection(udids);
}

void LeftPane::RunDetection(const std::vector<std::string>& pair_again)
{
    if (detecting_ || export_running_ || IsDetectionRunning())
        return;
    SetCommandsEnabled(false);
    if (right_ != nullptr)
        right_->ShowPage(RightPane::kNoDevicePage);
    if (host_ != nullptr) {
        host_->ShowProgressGauge(true, 0);
        host_->SetStatusText(_("Detecting ..."));
    }
    ClearTree();
    if (device_choice_->GetCount() > 0)
        device_choice_->Clear();
    device_choice_->UnsetToolTip();
    shown_device_.reset();
    if (right_ != nullptr)
        right_->GetContentView()->ClearLists();

    auto* thread = new DoDetectDevice(host_ != nullptr ? host_->GetStatusEventHandler() : nullptr, pair_again);
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        // A detached thread that never ran is deleted by its creator.
        delete thread;
        SetCommandsEnabled(true);
        if (host_ != nullptr) {
            host_->ShowProgressGauge(false, 0);
            host_->SetStatusText("error...");
        }
        return;
    }
    detecting_ = true;
    ++detection_count_;
}

void LeftPane::ShowWarning(const wxString& text)
{
    if (warning_sink_) {
        warning_sink_(text);
        return;
    }
    wxMessageBox(text, _("Warn!"), wxOK | wxCENTRE, nullptr);
}

bool LeftPane::AskQuestion(const wxString& text)
{
    if (question_sink_)
        return question_sink_(text);
    return wxMessageBox(text, _("Pair Again"), wxYES_NO | wxICON_QUESTION | wxCENTRE, nullptr) == wxYES;
}

void LeftPane::OnDetectDeviceFinished(wxThreadEvent& event)
{
    // detecting_ stays set until the end: the warning box runs a nested
    // event loop, in which no other detection may start.
    const std::vector<DeviceSlotRef> slots = GetDeviceSlots();
    // Handsets that refused this computer's pair record get the pair-again
    // question instead of a warning (when theirs is the run's message).
    std::vector<std::string> refused;
    for (const DeviceSlotRef& slot : slots) {
        if (slot && slot->type == "uuid" && slot->connect_result == POD_CONNECT_PAIRING_REFUSED)
            refused.push_back(ToUtf8(slot->id));
    }
    if (!event.GetString().empty() && (refused.empty() || event.GetInt() != POD_CONNECT_PAIRING_REFUSED))
        ShowWarning(event.GetString());
    const bool pair_again = !refused.empty() && AskQuestion(PairAgainQuestion());

    detected_udids_.clear();
    detected_mount_stamp_ = mount_stamp_;
    for (size_t i = 0; i < slots.size(); ++i) {
        const DeviceSlotRef& slot = slots[i];
        if (!slot)
            continue;
        if (slot->type == "uuid")
            detected_udids_.insert(ToUtf8(slot->id));
        if (slot->opened)
            device_choice_->Append(slot->name, new SelectionComboBoxData(slot, static_cast<int>(i)));
    }
    if (host_ != nullptr) {
        host_->ShowProgressGauge(false, 0);
        // Nothing listed and no usbmuxd: a hint, not a warning box, since
        // usbmuxd often runs only while a handset is plugged in.
        host_->SetStatusText(event.GetInt() == POD_CONNECT_NO_USBMUXD && event.GetString().empty()
                                 ? ConnectFailureText(POD_CONNECT_NO_USBMUXD)
                                 : wxString());
    }
    FitChooser();
    if (device_choice_->GetCount() > 0)
        SelectDevice(0);
    detecting_ = false;
    SetCommandsEnabled(true);
    if (pair_again) {
        // The pairing is device I/O: it runs on the next detection thread,
        // which starts once this run's thread has ended.
        pair_again_udids_ = refused;
        pair_again_timer_.StartOnce(kPairAgainPollMs);
        return;
    }
    if (hotplug_pending_)
        hotplug_timer_.StartOnce(kHotplugDebounceMs);
}

void LeftPane::SelectDevice(int index)
{
    if (index < 0 || index >= static_cast<int>(device_choice_->GetCount()))
        return;
    device_choice_->SetSelection(index);
    wxCommandEvent selected(wxEVT_COMBOBOX, kDeviceChoiceId);
    selected.SetInt(index);
    selected.SetEventObject(device_choice_);
    GetEventHandler()->ProcessEvent(selected);
}

void LeftPane::OnDeviceSelected(wxCommandEvent& event)
{
    // Re-selecting an entry to show its shortened text chooses nothing.
    if (fitting_chooser_)
        return;
    const int index = event.GetSelection();
    if (index < 0 || index >= static_cast<int>(device_choice_->GetCount()))
        return;
    auto* data = static_cast<SelectionComboBoxData*>(device_choice_->GetClientObject(static_cast<unsigned>(index)));
    if (data == nullptr)
        return;
    // Thumbnail work still running for the previous device becomes stale.
    {
        wxMutexLocker lock(camera_roll_generation_lock);
        ++camera_roll_generation;
    }
    {
        wxMutexLocker lock(photo_generation_lock);
        ++photo_generation;
    }
    SetCurrentDeviceIndex(data->slotIndex);
    BuildTree(data->slot);
    FitChooser();
}

void LeftPane::BuildTree(const DeviceSlotRef& device)
{
    ClearTree();
    shown_device_ = device;
    if (!device)
        return;
    const DeviceSlot& slot = *device;
    const int device_image = DeviceTypeIndex(PlistText(DictItem(slot.info, "Type")));
    const wxTreeItemId root =
        navigation_tree_->AddRoot(slot.name, device_image, device_image, new NavigationTreeCtrlData(0, kNavDevice, slot.info));
    SetItemLabel(root, slot.name, wxString());

    auto add = [&](int kind, int count, const void* node) {
        const Category& category = kCategories[CategoryIndex(kind)];
        const wxTreeItemId item = navigation_tree_->AppendItem(root, wxString(), category.image, category.image,
                                                               new NavigationTreeCtrlData(count, kind, node));
        categories_[CategoryIndex(kind)] = item;
        return item;
    };
    // Catalog and playlist children keep the label given here.
    auto add_children = [&](const wxTreeItemId& parent, plist_t array, int kind, const char* name_key, int image) {
        if (plist_get_node_type(array) != PLIST_ARRAY)
            return;
        plist_array_iter iter = nullptr;
        plist_array_new_iter(array, &iter);
        if (iter == nullptr)
            return;
        for (;;) {
            plist_t element = nullptr;
            plist_array_next_item(array, iter, &element);
            if (element == nullptr)
                break;
            const int rows = RowCountOf(kind, element);
            const wxTreeItemId child =
                navigation_tree_->AppendItem(parent, wxString(), image, image, new NavigationTreeCtrlData(rows, kind, element));
            SetItemLabel(child, PlistText(DictItem(element, name_key)), wxString::Format(" (%d)", rows));
        }
        std::free(iter);
    };
    const struct {
        int kind;
        MediaList list;
    } media[] = {
        {kNavMusic, slot.music},
        {kNavMovies, slot.movies},
        {kNavTvShows, slot.tv_shows},
        {kNavPodcasts, slot.podcasts},
        {kNavAudiobooks, slot.audiobooks},
    };
    for (const auto& entry : media) {
        if (entry.list != nullptr)
            add(entry.kind, RowCountOf(entry.kind, entry.list), entry.list);
    }
    if (slot.books != nullptr) {
        const wxTreeItemId books = add(kNavBooks, RowCountOf(kNavBooks, slot.books), slot.books);
        add_children(books, slot.books, kNavBookCatalog, "catalog", 9);
    }
    if (slot.ringtones != nullptr)
        add(kNavRingtones, RowCountOf(kNavRingtones, slot.ringtones), slot.ringtones);
    if (slot.playlists != nullptr) {
        const wxTreeItemId playlists = add(kNavPlaylists, RowCountOf(kNavPlaylists, slot.playlists), slot.playlists);
        add_children(playlists, slot.playlists, kNavPlaylist, "name", 11);
    }
    if (slot.voice_memos != nullptr)
        add(kNavVoiceMemos, RowCountOf(kNavVoiceMemos, slot.voice_memos), slot.voice_memos);
    if (slot.camera_roll != nullptr)
        add(kNavCameraRoll, RowCountOf(kNavCameraRoll, slot.camera_roll), slot.camera_roll);
    if (slot.photos != nullptr)
        add(kNavPhotos, RowCountOf(kNavPhotos, slot.photos), slot.photos);
    if (slot.contacts != nullptr)
        add(kNavContacts, slot.contact_count, &slot.contact_index);
    if (slot.messages != nullptr)
        add(kNavMessages, slot.message_count, slot.messages);
    if (slot.notes != nullptr)
        add(kNavNotes, slot.note_count, slot.notes);
    if (slot.bookmarks != nullptr)
        add(kNavSafari, slot.bookmark_count, slot.bookmarks);
    // Both views of both picture categories fill now, not when their item
    // is chosen, so that the thumbnails load in the meantime.
    if (right_ != nullptr)
        right_->GetContentView()->FillPictures(device);

    navigation_tree_->ExpandAll();
    Relabel();
    RequestBestWidth();
    FitLabels();
    // A single-selection tree makes its new root current without an event;
    // unselect it so that selecting sends the change and shows the summary.
    navigation_tree_->UnselectAll();
    navigation_tree_->SelectItem(root);
}

void LeftPane::Relabel()
{
    for (int i = 0; i < kCategoryCount; ++i) {
        if (!categories_[i].IsOk())
            continue;
        auto* data = static_cast<NavigationTreeCtrlData*>(navigation_tree_->GetItemData(categories_[i]));
        const int count = data != nullptr ? data->count : 0;
        // "%s (%d)": the translated name and the count.
        SetItemLabel(categories_[i], wxGetTranslation(kCategories[i].name), wxString::Format(" (%d)", count));
    }
}

void LeftPane::SetItemLabel(const wxTreeItemId& item, const wxString& name, const wxString& suffix)
{
    auto* data = static_cast<NavigationTreeCtrlData*>(navigation_tree_->GetItemData(item));
    if (data != nullptr) {
        data->name = name;
        data->suffix = suffix;
    }
    navigation_tree_->SetItemText(item, name + suffix);
}

wxString LeftPane::GetFullLabel(const wxTreeItemId& item) const
{
    if (!item.IsOk())
        return wxString();
    auto* data = static_cast<NavigationTreeCtrlData*>(navigation_tree_->GetItemData(item));
    return data != nullptr ? data->name + data->suffix : navigation_tree_->GetItemText(item);
}

int LeftPane::GetBestPaneWidth()
{
    int width = 0;
    const wxTreeItemId root = navigation_tree_->GetRootItem();
    if (root.IsOk()) {
        // The best size lays the items out: their text positions are known
        // from here on.
        navigation_tree_->InvalidateBestSize();
        navigation_tree_->GetBestSize();
        int tree = 0;
        ForEachTreeItem(navigation_tree_, root, [&](const wxTreeItemId& item) {
            const int start = TextStart(navigation_tree_, item);
            if (start >= 0)
                tree = std::max(tree, start + navigation_tree_->GetTextExtent(GetFullLabel(item)).x);
        });
        tree += kLabelMargin + 2 * navigation_tree_->GetWindowBorderSize().x;
        // A tree taller than its window gives room to its scroll bar.
        if (navigation_tree_->GetVirtualSize().y > navigation_tree_->GetClientSize().y)
            tree += wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, navigation_tree_);
        width = std::max(width, tree + 2);  // the tree's left border
    }
    int widest = 0;
    for (unsigned int i = 0; i < device_choice_->GetCount(); ++i) {
        auto* data = static_cast<SelectionComboBoxData*>(device_choice_->GetClientObject(i));
        const wxString name = data != nullptr && data->slot ? data->slot->name : device_choice_->GetString(i);
        widest = std::max(widest, device_choice_->GetTextExtent(name).x);
    }
    if (widest > 0) {
        // Chooser, Refresh button and their borders (2, 5 and 5).
        width = std::max(width, 2 + device_choice_->GetSizeFromTextSize(widest).x + 5 +
                                    refresh_button_->GetMinSize().x + 5);
    }
    return width;
}

void LeftPane::RequestBestWidth()
{
    if (auto* client = dynamic_cast<Client*>(GetParent()))
        client->FitSash();
}

void LeftPane::FitLabels()
{
    const wxTreeItemId root = navigation_tree_->GetRootItem();
    if (!root.IsOk())
        return;
    const int width = navigation_tree_->GetClientSize().x - kLabelMargin;
    if (width <= 0)
        return;
    navigation_tree_->InvalidateBestSize();
    navigation_tree_->GetBestSize();
    wxClientDC dc(navigation_tree_);
    dc.SetFont(navigation_tree_->GetFont());
    ForEachTreeItem(navigation_tree_, root, [&](const wxTreeItemId& item) {
        auto* data = static_cast<NavigationTreeCtrlData*>(navigation_tree_->GetItemData(item));
        const int start = TextStart(navigation_tree_, item);
        if (data == nullptr || start < 0)
            return;
        const wxString text = FitText(dc, data->name, data->suffix, width - start);
        if (navigation_tree_->GetItemText(item) != text)
            navigation_tree_->SetItemText(item, text);
    });
}

void LeftPane::FitChooser()
{
    const unsigned int count = device_choice_->GetCount();
    const int selection = device_choice_->GetSelection();
    // The room for text: the chooser's width less its frame and button.
    const int width = device_choice_->GetSize().x - (device_choice_->GetSizeFromTextSize(1).x - 1);
    wxClientDC dc(device_choice_);
    dc.SetFont(device_choice_->GetFont());
    bool selected_changed = false;
    wxString selected_name;
    for (unsigned int i = 0; i < count; ++i) {
        auto* data = static_cast<SelectionComboBoxData*>(device_choice_->GetClientObject(i));
        if (data == nullptr || !data->slot)
            continue;
        const wxString text = FitText(dc, data->slot->name, wxString(), width);
        if (static_cast<int>(i) == selection)
            selected_name = data->slot->name;
        if (device_choice_->GetString(i) == text)
            continue;
        device_choice_->SetString(i, text);
        selected_changed = selected_changed || static_cast<int>(i) == selection;
    }
    if (selected_changed) {
        // The chooser shows the chosen entry's text as it was when chosen.
        fitting_chooser_ = true;
        device_choice_->SetSelection(wxNOT_FOUND);
        device_choice_->SetSelection(selection);
        fitting_chooser_ = false;
    }
    if (selection >= 0 && !selected_name.empty() && device_choice_->GetString(selection) != selected_name)
        device_choice_->SetToolTip(selected_name);
    else
        device_choice_->UnsetToolTip();
}

void LeftPane::OnTreeSize(wxSizeEvent& event)
{
    event.Skip();
    FitLabels();
}

void LeftPane::OnChooserSize(wxSizeEvent& event)
{
    event.Skip();
    // After the chooser has taken its new size.
    CallAfter([this] { FitChooser(); });
}

void LeftPane::OnTreeItemToolTip(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    const wxString whole = GetFullLabel(item);
    if (item.IsOk() && navigation_tree_->GetItemText(item) != whole)
        event.SetToolTip(whole);
    else
        event.Veto();
}

void LeftPane::UpdateLabels()
{
    refresh_button_->SetLabel(_("Refresh"));
    FitRefreshButton();
    Relabel();
    Layout();
    RequestBestWidth();
    FitLabels();
}

void LeftPane::FitRefreshButton()
{
    // GTK's exact fit leaves one pixel beside the text: Latin letters carry
    // their own side bearings, Chinese and Japanese glyphs fill their whole
    // width and would touch the border. A small margin keeps every language
    // clear of it.
    constexpr int kLabelMargin = 4;
    refresh_button_->SetMinSize(wxDefaultSize);
    refresh_button_->InvalidateBestSize();
    const int width = std::max(refresh_button_->GetBestSize().x,
                               refresh_button_->GetTextExtent(refresh_button_->GetLabel()).x + 2 * kLabelMargin);
    refresh_button_->SetMinSize(wxSize(width, -1));
}

wxTreeItemId LeftPane::GetCategoryItem(int kind) const
{
    const int index = CategoryIndex(kind);
    return index >= 0 ? categories_[index] : wxTreeItemId();
}

bool LeftPane::SelectCategory(int kind)
{
    const wxTreeItemId item = GetCategoryItem(kind);
    if (!item.IsOk())
        return false;
    navigation_tree_->SelectItem(item);
    return true;
}

void LeftPane::OnNavigationTreeCtrlChanged(wxTreeEvent& event)
{
    std::printf("Entry LeftPane::OnNavigationTreeCtrlChanged()\n");
    const wxTreeItemId item = event.GetItem();
    auto* data = item.IsOk() ? static_cast<NavigationTreeCtrlData*>(navigation_tree_->GetItemData(item)) : nullptr;
    if (data != nullptr && right_ != nullptr && shown_device_) {
        DeviceContentView* content = right_->GetContentView();
        if (data->kind == kNavDevice) {
            const StorageByKind by_kind = StorageFromLists(*shown_device_);
            right_->GetDeviceInfoView()->ShowDevice(static_cast<plist_t>(const_cast<void*>(data->node)), &by_kind);
            right_->ShowPage(RightPane::kDeviceInfoPage);
            if (host_ != nullptr)
                host_->SetStatusText(wxString());
        } else if (data->kind >= kNavMusic && data->kind <= kNavVoiceMemos) {
            if (host_ != nullptr)
                host_->ClearSearch();
            content->FillMedia(data->kind, static_cast<plist_t>(const_cast<void*>(data->node)));
            right_->ShowPage(RightPane::kMediaPage);
            content->UpdateSelectionSummary();
        } else if (data->kind == kNavCameraRoll || data->kind == kNavPhotos) {
            // Filled when the device was chosen; the icons show first.
            right_->ShowPage(PageOfKind(data->kind));
            content->UpdateSelectionSummary();
        } else if (data->kind >= kNavContacts && data->kind <= kNavSafari) {
            if (host_ != nullptr)
                host_->ClearSearch();
            if (data->kind == kNavContacts)
                content->FillContacts(shown_device_);
            else if (data->kind == kNavNotes)
                content->FillNotes(shown_device_);
            else if (data->kind == kNavSafari)
                content->FillBookmarks(shown_device_);
            right_->ShowPage(PageOfKind(data->kind));
            // The message page is shown before its first conversation is
            // selected, so that the bubbles are laid out at their size.
            if (data->kind == kNavMessages)
                content->FillMessages(shown_device_);
            content->UpdateSelectionSummary();
        } else {
            right_->ShowPage(PageOfKind(data->kind));
            if (host_ != nullptr)
                host_->SetStatusText(wxString());
        }
    }
    std::printf("Leave LeftPane::OnNavigationTreeCtrlChanged()\n");
    std::fflush(stdout);
}

void LeftPane::SetExportRunning(bool running)
{
    export_running_ = running;
    refresh_button_->Enable(!running && !detecting_);
    if (!running && hotplug_pending_)
        hotplug_timer_.StartOnce(kHotplugDebounceMs);
}

void LeftPane::OnHotplug(wxThreadEvent&)
{
    hotplug_pending_ = true;
    // Every further event pushes the start back: a device that is being
    // plugged in sends several.
    hotplug_timer_.StartOnce(kHotplugDebounceMs);
}

void LeftPane::OnMountTimer(wxTimerEvent&)
{
    const uint64_t stamp = PodDiskMountStamp();
    if (stamp == mount_stamp_)
        return;
    mount_stamp_ = stamp;
    hotplug_pending_ = true;
    hotplug_timer_.StartOnce(kHotplugDebounceMs);
}

bool LeftPane::DevicesChanged() const
{
    if (mount_stamp_ != detected_mount_stamp_)
        return true;
    if (hotplug_ == nullptr)
        return false;
    return hotplug_->AttachedUdids() != detected_udids_;
}

void LeftPane::OnPairAgainTimer(wxTimerEvent&)
{
    if (pair_again_udids_.empty())
        return;
    // Another detection or an export came first: that run asks again.
    if (detecting_ || export_running_) {
        pair_again_udids_.clear();
        return;
    }
    if (IsDetectionRunning()) {
        pair_again_timer_.StartOnce(kPairAgainPollMs);
        return;
    }
    std::vector<std::string> udids;
    udids.swap(pair_again_udids_);
    StartPairAgain(udids);
}

void LeftPane::OnHotplugTimer(wxTimerEvent&)
{
    // Never during a detection or an export: their ends re-arm the timer.
    if (detecting_ || export_running_ || IsDetectionRunning())
        return;
    hotplug_pending_ = false;
    if (DevicesChanged())
        StartDetection();
}
