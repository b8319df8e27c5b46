// Contacts: the walk over the contact list, reading each friend's profile card and saving avatars.
#include "loomwright/WeChatAuto.h"

#include "common/json_file.h"
#include "common/text_utils.h"
#include "loomwright/Config.h"
#include "loomwright/Navigator.h"
#include "loomwright/Uielements.h"
#include "loomwright/WeChatTools.h"
#include "loomwright/avatar_index.h"
#include "loomwright/utils.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace loomwright {

namespace lp = platform;
using tallowmere::ordered_json;

namespace {

// Stands for a field whose label the card lacks or leaves without a text after it. known() treats
// it as unset, so it takes no part in display names, index keys or file names.
const char* const NONE_TEXT = "无";

// The card's labels; those with "：" carry a full-width colon.
const QStringList& card_labels() {
    // Serves the remark check in read_card_texts: a text equal to one of these is the next label
    // and not a value. Whole strings are compared, so the colons must stand here just as the card
    // shows them.
    static const QStringList labels = {
        QStringLiteral("备注"),     QStringLiteral("描述"),     QStringLiteral("来源"),
        QStringLiteral("标签"),     QStringLiteral("电话"),     QStringLiteral("地区："),
        QStringLiteral("昵称："),   QStringLiteral("朋友圈"),   QStringLiteral("个性签名"),
        QStringLiteral("共同群聊"), QStringLiteral("微信号："), QStringLiteral("朋友权限")};
    return labels;
}

// The seconds become whole milliseconds first, and the output format then drops what is below a
// second. The text carries no zone: it is the local time of this machine.
QString local_time_text(double epoch_seconds) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(epoch_seconds * 1000.0))
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool known(const QString& value) { return !value.trimmed().isEmpty() && value != QString::fromUtf8(NONE_TEXT); }

// The card resolved once and read again while it lasts: one platform call per friend.
class ProfileCard {
public:
    explicit ProfileCard(Element lazy) : lazy_(std::move(lazy)) {}

    // Every element below the card, in tree order.
    std::vector<Element> read() {
        // The fast path reads below the element found earlier. Any exception from it falls through
        // to a fresh lookup, while an error from that second attempt reaches the caller and ends
        // the walk.
        if (resolved_) {
            try {
                return resolved_->find_all(Locator());
            } catch (const std::exception&) {
                // The card was re-created: look it up again.
            }
        }
        resolved_ = lazy_.resolved(DEFAULT_FIND_TIMEOUT_S);
        return resolved_->find_all(Locator());
    }

private:
    // Kept beside resolved_ because it still describes how to find the card once the resolved
    // element no longer answers.
    Element lazy_;
    std::optional<Element> resolved_;
};

// Holds references to the automation and the index, so it must not outlive them;
// get_friends_detail creates it inside the block where both exist.
struct AvatarSaver {
    const Automation& automation;
    AvatarIndex& index;
    QString folder;
    // When false, a picture file already at the path is kept; the index entry is put either way.
    bool overwrite = true;

    // Saves the picture of the record just read; sets its avatar path when one was saved.
    void save(FriendDetail& record, const std::vector<Element>& card_elements) {
        const QString display = record.display_name();
        if (display.isEmpty()) return;
        // The WeChat id is the preferred key because a remark or nickname can change. Without an
        // id, a friend shown as "A" gets the key "friend:A".
        const QString key = known(record.wechat_id) ? record.wechat_id : QStringLiteral("friend:") + display;
        // Comes before the search for a picture, so a friend whose card has no button still counts
        // as seen in this run.
        index.mark_seen(key);

        std::optional<Rect> picture;
        // The topmost button is taken as the picture, and the leftmost one among equals. With
        // buttons at (left 300, top 80), (120, 80) and (50, 200), the second wins.
        for (const Element& e : card_elements) {
            if (e.control_type() != lp::ControlType::Button) continue;
            const Rect r = e.rectangle();
            if (!picture || r.top < picture->top || (r.top == picture->top && r.left < picture->left)) picture = r;
        }
        if (!picture) return;

        // Negative corners move to 0 and an empty side becomes 1 pixel, so the screenshot never
        // gets a negative origin or a zero size. A picture at left -5 with width 60 is captured
        // from 0 to 60.
        const int left = std::max(0, picture->left), top = std::max(0, picture->top);
        const int width = std::max(1, picture->width()), height = std::max(1, picture->height());
        const QImage image = automation.screenshot({left, top, left + width, top + height});
        // Encoding into memory gives one set of bytes for both the hash and the file.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.isNull() || !image.save(&buffer, "PNG"))
            throw std::runtime_error(("头像截图编码失败: " + display).toStdString());
        const QString sha = tallowmere::sha256_hex_bytes(png);

        QString name_piece = AvatarIndex::safe_piece(display);
        if (name_piece.isEmpty()) name_piece = QStringLiteral("unknown");
        // Without a known id the display name fills both halves of the file name. The fixed
        // fallback words cover a name of which safe_piece leaves nothing.
        QString id_piece = AvatarIndex::safe_piece(known(record.wechat_id) ? record.wechat_id : display);
        if (id_piece.isEmpty()) id_piece = QStringLiteral("unknown_id");
        const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(name_piece + "_" + id_piece + ".png"));
        if (overwrite || !QFileInfo::exists(path)) {
            QString error;
            if (!tallowmere::write_file_atomic(path, png, &error))
                throw std::runtime_error(("保存头像失败: " + path + ": " + error).toStdString());
        }

        const QString now = local_time_text(automation.clock().now());
        // An ordered object keeps the keys in the order they are assigned, so the order of these
        // lines is the order of the entry.
        ordered_json entry = ordered_json::object();
        entry["unique_key"] = key.toStdString();
        entry["remark"] = record.remark.toStdString();
        entry["nickname"] = record.nickname.toStdString();
        entry["wechat_id"] = record.wechat_id.toStdString();
        entry["friend_input"] = display.toStdString();
        entry["saved_path"] = QDir::toNativeSeparators(path).toStdString();
        entry["sha256"] = sha.toStdString();
        entry["saved_at"] = now.toStdString();
        entry["last_seen_at"] = now.toStdString();
        entry["stale"] = false;
        index.put(entry);
        // Set last: a return or an exception further up leaves the path empty, which
        // friends_detail_json takes as "no avatar".
        record.avatar_path = QDir::toNativeSeparators(path);
    }
};

}  // namespace

QString FriendDetail::display_name() const {
    if (known(remark)) return remark.trimmed();
    return nickname.trimmed();
}

// Relies on the card listing a label and then its value. The texts "A", "昵称：", "B", "微信号：", "c1"
// give nickname B and id c1, with "无" for the other text fields.
FriendDetail Contacts::read_card_texts(const QStringList& texts) {
    FriendDetail d;
    const auto after = [&](const QString& label) -> QString {
        // The first occurrence of the label counts. A label that is missing, or is the last text,
        // yields "无" instead of reading past the end.
        const int at = texts.indexOf(label);
        if (at < 0 || at + 1 >= texts.size()) return QString::fromUtf8(NONE_TEXT);
        return texts.at(at + 1);
    };
    d.nickname = texts.contains(QStringLiteral("昵称：")) ? after(QStringLiteral("昵称："))
                 : texts.isEmpty()                     ? QString::fromUtf8(NONE_TEXT)
                                                       : texts.first();
    d.wechat_id = after(QStringLiteral("微信号："));
    d.region = after(QStringLiteral("地区："));
    d.remark = after(QStringLiteral("备注"));
    // An unset remark has no text of its own, so the text after "备注" is the next label. Without
    // this check "备注", "标签" would give the remark "标签", and display_name would use it as the
    // friend's name.
    if (card_labels().contains(d.remark)) d.remark = QString::fromUtf8(NONE_TEXT);
    d.phone = after(QStringLiteral("电话"));
    d.tags = after(QStringLiteral("标签"));
    d.description = after(QStringLiteral("描述"));
    d.permission = after(QStringLiteral("朋友权限"));
    d.common_groups = after(QStringLiteral("共同群聊"));
    d.signature = after(QStringLiteral("个性签名"));
    d.source = after(QStringLiteral("来源"));
    return d;
}

// Seconds, with strict bounds: 1000 friends give 0, 1001 and 2000 give 0.1, 2001 give 0.3. At 2001
// friends the pauses alone add 2000 × 0.3 = 600 seconds.
double Contacts::walk_pause(int count) {
    if (count > 2000) return 0.3;
    if (count > 1000) return 0.1;
    return 0.0;
}

std::vector<FriendDetail> Contacts::get_friends_detail(const Automation& automation,
                                                       const FriendsDetailOptions& options) {
    const bool close = options.close_weixin.value_or(GlobalConfig.close_weixin());
    std::optional<AvatarIndex> index;
    QString folder;
    if (options.save_avatar) {
        folder = options.avatar_folder.isEmpty() ? QDir::current().filePath(QStringLiteral("friend_avatars"))
                                                 : options.avatar_folder;
        if (!QDir().mkpath(folder)) throw std::runtime_error(("无法创建头像目录: " + folder).toStdString());
        index = AvatarIndex::load(folder);
    }

    const auto [list, main] = Navigator::open_contacts(automation, options.is_maximize);
    const Element custom = main.find(Customs().ContactCustom);
    ProfileCard card(custom.find(Groups().ContactProfileGroup));
    const Point mid = custom.rectangle().mid_point();
    Tools::collapse_contacts(main, list);

    std::vector<FriendDetail> records;
    const Locator header_locator = Locator()
                                       .with_control_type(lp::ControlType::ListItem)
                                       .with_class_name("mmui::ContactsCellGroupView")
                                       .with_title_pattern("联系人\\d+");
    const std::optional<Element> header = resolve_within(main.find(header_locator), 0.1);
    if (header) {
        const int count = first_number(header->name()).value_or(0);
        const double pause = walk_pause(count);
        std::optional<AvatarSaver> saver;
        if (index) saver.emplace(AvatarSaver{automation, *index, folder, options.overwrite_avatar});
        const auto read_one = [&]() {
            const std::vector<Element> elements = card.read();
            QStringList texts;
            for (const Element& e : elements)
                if (e.control_type() == lp::ControlType::Text) texts << e.name();
            FriendDetail record = read_card_texts(texts);
            if (saver) saver->save(record, elements);
            records.push_back(std::move(record));
            if (options.on_progress) options.on_progress(static_cast<int>(records.size()), count);
        };

        header->click();
        list.type_keys(QStringLiteral("{HOME}"));
        const std::vector<Element> items = list.children(Locator().with_control_type(lp::ControlType::ListItem));
        const RuntimeId header_id = header->runtime_id();
        std::optional<Element> first;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].runtime_id() != header_id) continue;
            if (i + 1 < items.size()) first = items[i + 1];
            if (first && first->name().isEmpty() && i + 2 < items.size()) first = items[i + 2];
            break;
        }
        if (count > 0 && first) {
            first->click();
            read_one();
            automation.move_to(mid.x, mid.y);
            for (int i = 1; i < count; ++i) {
                automation.clock().sleep(pause);
                // A whole press: a key-down alone leaves Down held for the system (auto-repeat
                // in whatever window comes next) until the user presses it again.
                automation.press(QStringLiteral("down"));
                read_one();
            }
        }
        Tools::collapse_contacts(main, list);
    }

    if (index) {
        QString error;
        if (!index->write(local_time_text(automation.clock().now()), options.mark_stale_avatar, &error))
            throw std::runtime_error(("写入头像索引失败: " + error).toStdString());
    }
    if (close) main.close();
    return records;
}

QString Contacts::friends_detail_json(const std::vector<FriendDetail>& records) {
    ordered_json list = ordered_json::array();
    for (const FriendDetail& d : records) {
        ordered_json r = ordered_json::object();
        r["昵称"] = d.nickname.toStdString();
        r["微信号"] = d.wechat_id.toStdString();
        r["地区"] = d.region.toStdString();
        r["备注"] = d.remark.toStdString();
        r["电话"] = d.phone.toStdString();
        r["标签"] = d.tags.toStdString();
        r["描述"] = d.description.toStdString();
        r["朋友权限"] = d.permission.toStdString();
        r["共同群聊"] = d.common_groups.toStdString();
        r["个性签名"] = d.signature.toStdString();
        r["来源"] = d.source.toStdString();
        // The key is left out, not written empty, for a friend without a saved avatar.
        if (!d.avatar_path.isEmpty()) r["头像路径"] = d.avatar_path.toStdString();
        list.push_back(std::move(r));
    }
    return QString::fromStdString(tallowmere::dump_json(list));
}

}  // namespace loomwright
