// LeftPane: the navigation pane, and the controller of the content views.
// It holds the device chooser, the Refresh button and the navigation tree
// (the chosen device as root, one child per content category labelled with
// the number of rows its page lists; Books and Playlists count the rows of
// all their catalogs or playlists, which their page lists). It starts device detection, receives the detection worker's
// end event, rebuilds the tree when the chosen device changes, fills the
// right pane's page for the selected tree item, and starts a detection by
// itself when a handset is plugged in or removed.
//
// Lifetime of what the tree shows: the pane holds a reference to the chosen
// device (DeviceSlotRef); the tree items' data point into that device's
// lists and records, which stay valid while the reference is held. Each
// chooser entry holds its own reference.
//
// Detection rules: one run at a time; never while an export runs (the
// export command says so with SetExportRunning); a plug event is debounced
// and then starts a run only when the devices usbmuxd reports differ from
// those the last run found. GUI thread only.
#pragma once

#include "device_slots.h"

#include <wx/clntdata.h>
#include <wx/custombgwin.h>
#include <wx/panel.h>
#include <wx/timer.h>
#include <wx/treebase.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

class DeviceHotplugWatch;
class RightPane;
class ViewHost;
class wxButton;
class wxComboBox;
class wxImageList;
class wxThreadEvent;
class wxTreeCtrl;
class wxTreeEvent;

// Navigation kinds: the tree item kinds (1-11 are also the media row kinds).
enum NavigationKind {
    kNavDevice = 0,
    kNavMusic = 1,
    kNavMovies = 2,
    kNavTvShows = 3,
    kNavPodcasts = 4,
    kNavAudiobooks = 5,
    kNavBooks = 6,
    kNavBookCatalog = 7,
    kNavRingtones = 8,
    kNavPlaylists = 9,
    kNavPlaylist = 10,
    kNavVoiceMemos = 11,
    kNavCameraRoll = 12,
    kNavPhotos = 13,
    kNavContacts = 14,
    kNavMessages = 15,
    kNavNotes = 16,
    kNavSafari = 17,
};

// Client object of one chooser entry: the device and its table index.
class SelectionComboBoxData : public wxClientData {
public:
    SelectionComboBoxData(DeviceSlotRef device, int index) : slot(std::move(device)), slotIndex(index) {}
    DeviceSlotRef slot;
    int slotIndex;
};

// Data of one tree item. `node` points into the chosen device (not owned).
// The item's whole label is `name` followed by `suffix` (" (count)", empty
// for the device); the tree shows the name shortened with "..." when the
// pane is too narrow for it, the suffix always.
class NavigationTreeCtrlData : public wxTreeItemData {
public:
    NavigationTreeCtrlData(int item_count, int item_kind, const void* item_node)
        : count(item_count), kind(item_kind), node(item_node)
    {
    }
    int count;
    int kind;
    const void* node;
    wxString name;
    wxString suffix;
};

class LeftPane : public wxCustomBackgroundWindow<wxPanel> {
public:
    enum Id {
        kDeviceChoiceId = 201,
        kRefreshId = 202,
        kNavigationTreeId = 203,
    };
    static constexpr int kCategoryCount = 15;
    // Quiet time after the last plug event before a detection starts.
    static constexpr int kHotplugDebounceMs = 1500;

    // `right` and `host` are not owned; both must outlive the pane (`host`
    // may be null in tests). The pane registers itself as the target of
    // worker thread events and clears that when destroyed.
    LeftPane(wxWindow* parent, const wxBitmap& background, RightPane* right, ViewHost* host);
    ~LeftPane() override;

    // The Refresh command: empties the chooser and the tree, shows the
    // getting-started page and starts a detection. Does nothing while one
    // runs or an export runs.
    void StartDetection();
    // The same, pairing the handsets `udids` again first (their pair record
    // was refused); answers the pair-again question. The pairing runs on the
    // detection thread.
    void StartPairAgain(const std::vector<std::string>& udids);
    bool IsDetecting() const { return detecting_; }

    // The export command tells the pane while its export runs: Refresh and
    // plug-started detections wait until it ends.
    void SetExportRunning(bool running);
    bool IsExportRunning() const { return export_running_; }

    // Follows usbmuxd's plug events from now on (false when the subscription
    // failed; the Refresh button still works).
    bool StartHotplugWatch();

    // Relabels the Refresh button and the category items.
    void UpdateLabels();

    // The width the pane needs to show the chooser's device names and every
    // tree label whole, beside the Refresh button.
    int GetBestPaneWidth();
    // The whole label of a tree item (what it shows when the pane is wide
    // enough, and its tooltip when it is not).
    wxString GetFullLabel(const wxTreeItemId& item) const;

    // Shows warnings (the detection's failure text). The default opens a
    // modal message box; tests replace it.
    void SetWarningSink(std::function<void(const wxString&)> sink) { warning_sink_ = std::move(sink); }
    // Asks a Yes/No question (whether to pair a handset again); true for
    // Yes. The default opens a modal message box; tests replace it.
    void SetQuestionSink(std::function<bool(const wxString&)> sink) { question_sink_ = std::move(sink); }

    // The device the tree shows, or null.
    const DeviceSlotRef& GetShownDevice() const { return shown_device_; }
    wxComboBox* GetDeviceChoice() const { return device_choice_; }
    wxButton* GetRefreshButton() const { return refresh_button_; }
    wxTreeCtrl* GetNavigationTree() const { return navigation_tree_; }
    // The item of category `kind` (1-6, 8, 9, 11-17), invalid when absent.
    wxTreeItemId GetCategoryItem(int kind) const;
    // Selects the item of category `kind` (as a click would); false when
    // the device has no such category.
    bool SelectCategory(int kind);
    // Selects chooser entry `index` and runs its handler.
    void SelectDevice(int index);
    // Number of detections this pane started (for tests and the trace).
    int GetDetectionCount() const { return detection_count_; }

private:
    void OnRefresh(wxCommandEvent& event);
    void OnDetectDeviceFinished(wxThreadEvent& event);
    void OnDeviceSelected(wxCommandEvent& event);
    void OnNavigationTreeCtrlChanged(wxTreeEvent& event);
    void OnHotplug(wxThreadEvent& event);
    void OnHotplugTimer(wxTimerEvent& event);
    // Polls the mount table's fingerprint: an iPod mounted or unmounted as
    // a drive counts as a plug event.
    void OnMountTimer(wxTimerEvent& event);
    void OnWorkerThreadEvent(wxThreadEvent& event);
    // Starts the pair-again run the person asked for once the finished
    // run's thread has ended.
    void OnPairAgainTimer(wxTimerEvent& event);

    // Gives the Refresh button room for its label in the current language.
    void FitRefreshButton();
    void ClearTree();
    // Sets an item's whole label and shows it, shortened to the tree's width.
    void SetItemLabel(const wxTreeItemId& item, const wxString& name, const wxString& suffix);
    // Shows every tree label and chooser entry whole or, when the pane is too
    // narrow, with its name shortened by "..." (the whole text in a tooltip).
    void FitLabels();
    void FitChooser();
    // Asks the client splitter to give the pane its best width again.
    void RequestBestWidth();
    void OnTreeSize(wxSizeEvent& event);
    void OnChooserSize(wxSizeEvent& event);
    void OnTreeItemToolTip(wxTreeEvent& event);
    void BuildTree(const DeviceSlotRef& device);
    void Relabel();
    void SetCommandsEnabled(bool enabled);
    // Whether the devices usbmuxd reports differ from those shown.
    bool DevicesChanged() const;
    void ShowWarning(const wxString& text);
    bool AskQuestion(const wxString& text);
    void RunDetection(const std::vector<std::string>& pair_again);

    RightPane* right_;
    ViewHost* host_;
    wxBitmap background_;
    wxComboBox* device_choice_ = nullptr;
    wxButton* refresh_button_ = nullptr;
    wxTreeCtrl* navigation_tree_ = nullptr;
    wxTreeItemId categories_[kCategoryCount];
    DeviceSlotRef shown_device_;
    bool detecting_ = false;
    bool export_running_ = false;
    // Set while FitChooser re-selects an entry whose text it shortened.
    bool fitting_chooser_ = false;
    int detection_count_ = 0;
    // Identifiers of the handsets the last detection listed.
    std::set<std::string> detected_udids_;
    DeviceHotplugWatch* hotplug_ = nullptr;  // owned
    wxTimer hotplug_timer_;
    static constexpr int kMountPollMs = 2000;
    wxTimer mount_timer_;
    uint64_t mount_stamp_ = 0;           // fingerprint seen last
    uint64_t detected_mount_stamp_ = 0;  // fingerprint at the last detection's end
    bool hotplug_pending_ = false;
    static constexpr int kPairAgainPollMs = 20;
    wxTimer pair_again_timer_;
    std::vector<std::string> pair_again_udids_;  // waiting for pair_again_timer_
    std::function<void(const wxString&)> warning_sink_;
    std::function<bool(const wxString&)> question_sink_;
};
