#pragma once
// Named locators of WeChat 4.x's Simplified Chinese interface, grouped by control kind or by
// window. Each member is a constant criteria set; operations that need a variant build one from
// the constant (`locator.with_title(name)`). Every module and robot may make its own instances of
// these classes; since the locators are constants, sharing one set is the same.
//
// Only locators with known criteria are defined. The package's further features (moments,
// favourites, calls, settings, exports, ...) name more locators in these classes; their criteria
// are not fixed for this product, so they are left out until a feature that uses them brings
// them, rather than guessed.
#include "loomwright/element/locator.h"

namespace loomwright {

// The interface language the titles below belong to.
inline const char* const UI_LANGUAGE = "简体中文";

namespace uielements_detail {
inline Locator of(ControlType type) { return Locator().with_control_type(type); }
inline Locator any() { return Locator(); }
}  // namespace uielements_detail

// Left out (criteria not fixed here): AddRemarkButton, AddPhoneNumButon, ClearPhoneNumButton,
// WeixinButton, SendButton, EmptyButton, ChatInfoButton, GeneralButton, CheckMoreMessagesButton,
// OfficialAcountButton, SettingsAndOthersButton, ConfirmQuitGroupButton, CerateNewNote,
// CerateGroupChatButton, AddNewFriendButon, AcceptButton, ChatMessageButton,
// CloseAutoLoginButton, CancelButton, DeleteButton, SendRespectivelyButton, SettingsButton,
// ChatFilesButton, ClearChatHistoryButton, VoiceCallButton, VideoCallButton, CompleteButton,
// PinButton, CancelPinButton, TagEditButton, ChangeGroupNameButton, ContactsManageButton,
// ConfirmEmptyChatHistoryButon, MoreButton, LogoutButton, MomentsButton, RefreshButton,
// RectentGroupButton, GroupCallButton, PostButton, BackButton, SolitaireButton,
// CommonGroupButton, SubScribeButton, HomePageButton, NotificationButton, AddButton.
struct Buttons {
    const Locator QuickActionsButton = uielements_detail::of(ControlType::Button).with_title("快捷操作");
    const Locator OffLineButton = uielements_detail::of(ControlType::Button).with_title("当前网络不可用");
    const Locator AddToContactsButton = uielements_detail::of(ControlType::Button).with_title("添加到通讯录");
    const Locator ConfirmButton = uielements_detail::of(ControlType::Button).with_title("确定");
    const Locator ChatHistoryButton = uielements_detail::of(ControlType::Button).with_title("聊天记录");
    const Locator SendMessageButton = uielements_detail::of(ControlType::Button).with_title("发消息");
};

// Left out: AddNewFriendSearchEdit, SearchNewFriendEdit, TagEdit, RequestContentEdit,
// SearchGroupMemeberEdit, EditWnd, NativeFileSaveEdit, SnsEdit, ChangeRemarkEdit, InputEdit.
struct Edits {
    const Locator SearchEdit = uielements_detail::of(ControlType::Edit)
                                   .with_title("搜索")
                                   .with_class_name("mmui::XValidatorTextEdit");
    const Locator CurrentChatEdit =
        uielements_detail::of(ControlType::Edit).with_automation_id("chat_input_field");
};

// Left out: RecentUsedListItem, FriendPrivacyListItem, TagListItem, RecentGroupListItem,
// AllListItem, SnsContentListItem, LinkListItem, CreateLabelListItem.
struct ListItems {
    const Locator SessionListItem =
        uielements_detail::of(ControlType::ListItem).with_class_name("mmui::ChatSessionCell");
    const Locator MobileSearchListItem =
        uielements_detail::of(ControlType::ListItem).with_title("网络查找手机/QQ号：");
};

// Left out: NetWorkError, OutLineText, LanguageText, FontSizeText, SearchContactsResult,
// GroupNameText, AddContentText.
struct Texts {
    const Locator CurrentChatText = uielements_detail::of(ControlType::Text).with_automation_id(
        "content_view.top_content_view.title_h_view.left_v_view.left_content_v_view.left_ui_."
        "big_title_line_h_view.current_chat_name_label");
    const Locator GroupLabelText = uielements_detail::of(ControlType::Text).with_automation_id(
        "content_view.top_content_view.title_h_view.left_v_view.left_content_v_view.left_ui_."
        "big_title_line_h_view.current_chat_count_label");
};

// Left out: ShortCutTabItem, GeneralTabItem, MyAccountTabItem, NotificationsTabItem.
struct TabItems {
    const Locator FileTabItem = uielements_detail::of(ControlType::TabItem).with_title("文件");
    const Locator PhotoAndVideoTabItem = qt_button_tab("图片与视频");
    const Locator LinkTabItem = qt_button_tab("链接");
    const Locator MiniProgramTabItem = qt_button_tab("小程序");
    const Locator MusicTabItem = qt_button_tab("音乐与音频");
    const Locator ChannelTabItem = qt_button_tab("视频号");
    const Locator DateTabItem = uielements_detail::of(ControlType::TabItem).with_title("日期");

private:
    static Locator qt_button_tab(const char* title) {
        return uielements_detail::of(ControlType::TabItem)
            .with_title(title)
            .with_class_name("mmui::XButton")
            .with_framework("Qt");
    }
};

// Left out: ContactsList, ConversationList, FileList, PhotoAndVideoList, LinkList, MusicList,
// ChannelList, SideList, ContactsManageList, MomentsList, SnsDetailList, SolitaireList,
// CommonGroupList.
struct Lists {
    const Locator QuickActionsList = uielements_detail::of(ControlType::List).with_title("快捷操作");
    const Locator ChatHistoryList = uielements_detail::of(ControlType::List).with_title("聊天记录");
    const Locator FriendChatList = uielements_detail::of(ControlType::List).with_title("消息");
    const Locator MiniProgramList = uielements_detail::of(ControlType::List).with_title("小程序");
    // The result list under the search box has an empty name.
    const Locator SearchResult =
        uielements_detail::of(ControlType::List).with_title("").with_automation_id("search_list");
};

// Left out: ContactsManagePane, ConfirmPane, ChangeShortcutPane, MomentsPane,
// OfficialAccountPane (no locator of this class has fixed criteria yet).
struct Panes {};

// Left out: RightClickMenu.
struct Menus {};

// Left out: SetPrivacyMenuItem, StarMenuItem, BlockMenuItem, EditContactMenuItem,
// ShareContactMenuItem, DeleteMenuItem, UnBlockMenuItem, UnStarMenuItem, Tickle, CopyMenuItem,
// SaveMenuItem, AddToFavoritesMenuItem, TranslateMenuItem, EditMenuItem, SearchMenuItem,
// SelectMenuItem, EnlargeMeunItem, FindInChatMenuItem, CopyLinkMenuItem.
struct MenuItems {
    const Locator ForwardMenuItem = uielements_detail::of(ControlType::MenuItem).with_title("转发...");
    const Locator QuoteMeunItem = uielements_detail::of(ControlType::MenuItem).with_title("引用");
};

// Left out: DontShowOthersCheckBox, DontSeeOthersCheckBox, OnScreenNamesCheckBox,
// MuteNotificationsCheckBox, PinChatCheckBox, FoldChatCheckBox, newMessageAlertCheckBox,
// CallAlertCheckBox, MomentsCheckBox, GameCheckBox, InteractionOnlyCheckBox.
struct CheckBoxes {};

struct Customs {
    const Locator ContactCustom = uielements_detail::of(ControlType::Custom)
                                      .with_class_name("mmui::XSplitterView")
                                      .with_automation_id("main_window_sub_splitter_view");
};

// Left out: EditPrivacyWindow, EditContactWindow, SettingsMenu, PopUpProfileWindow,
// MomentsWindow, NativeChooseFileWindow, MentionPopOverWindow, RemarkAndTagWindow,
// PopOverWindow, SolitaireWindow, ImagePreviewWindow.
struct Windows {
    const Locator SessionPickerWindow = uielements_detail::of(ControlType::Window)
                                            .with_title("微信发送给")
                                            .with_class_name("mmui::SessionPickerWindow");
    const Locator VerifyFriendWindow = uielements_detail::of(ControlType::Window)
                                           .with_title("申请添加朋友")
                                           .with_class_name("mmui::VerifyFriendWindow");
    const Locator AddfriendWindow =
        uielements_detail::of(ControlType::Window).with_class_name("mmui::AddFriendWindow");
};

// Left out: LoginWindow, LoginButton.
struct Login_window {};

// Left out: Collections, Moments, Search, Channels, MiniProgram, Discovery, More.
struct SideBar {
    const Locator Chats = uielements_detail::of(ControlType::Button)
                              .with_title("微信")
                              .with_class_name("mmui::XTabBarItem");
    const Locator Contacts = uielements_detail::of(ControlType::Button).with_title("通讯录");
};

// Left out: AddTalkMemberWindow, Toolbar, Search, SearchResult, ChatToolBar, CurrentChatWindow,
// ProfileWindow, FriendMenu, FriendSettingsWindow, GroupSettingsWindow, SettingsMenu,
// SearchNewFriendBar, SearchNewFriendResult, AddFriendRequestWindow, Tickle, SetTag,
// FriendChatList, SearchContactsResult, EditArea.
struct Main_window {
    // Any control type: WeChat's main window as UI Automation shows it.
    const Locator MainWindow =
        uielements_detail::any().with_title("微信").with_class_name("mmui::MainWindow");
    const Locator SessionList =
        uielements_detail::of(ControlType::List).with_title("会话").with_framework("Qt");
    const Locator ContactsList = uielements_detail::of(ControlType::List)
                                     .with_class_name("mmui::StickyHeaderRecyclerListView");
    const Locator SelectContactWindow = uielements_detail::of(ControlType::Window)
                                            .with_title("")
                                            .with_class_name("SelectContactWnd")
                                            .with_framework("Win32");
};

// Left out: Desktop, SettingWindow, MomentsWindow, ChatFilesWindow,
// MiniProgramWindow, SearchWindow, ChannelsWindow, ContactProfileWindow,
// GroupAnnouncementWindow, NoteWindow, OldIncomingCallWindow, NewIncomingCallWindow,
// OldVoiceCallWindow, NewVoiceCallWindow, OldVideoCallWindow, NewVideoCallWindow,
// OfficialAccountWindow. (The desktop root itself is Automation::desktop().)
struct Independent_window {
    const Locator AddFriendWindow = uielements_detail::of(ControlType::Window)
                                        .with_title("添加朋友")
                                        .with_class_name("mmui::AddFriendWindow");
    const Locator ChatHistoryWindow = uielements_detail::of(ControlType::Window)
                                          .with_class_name("mmui::SearchMsgUniqueChatWindow")
                                          .with_framework("Qt");
    // The window the contact list's first entry opens, known by its title alone.
    const Locator ContactManagerWindow =
        uielements_detail::of(ControlType::Window).with_title("通讯录管理");
};

// Left out: SnsPublishGroup, AtGroup, WhoCanSeeGroup, OpenPrivacyGroup.
struct Groups {
    const Locator ContactProfileGroup = uielements_detail::of(ControlType::Group)
                                            .with_class_name("mmui::XView")
                                            .with_automation_id("contact_profile_view");
    const Locator ChatOnlyGroup = uielements_detail::of(ControlType::Group).with_title("仅聊天");
    const Locator ContactProfileViewGroup = uielements_detail::of(ControlType::Group)
                                                .with_title("")
                                                .with_class_name("mmui::ContactProfileView");
};

}  // namespace loomwright
