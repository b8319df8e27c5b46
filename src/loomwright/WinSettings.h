#pragma once
// The Windows clipboard and a few system operations. Texts and files go into WeChat by pasting:
// they are put on the clipboard and Ctrl+V is pressed in WeChat's input box. The clipboard is
// shared with the user and every other program: its content is replaced, never saved or
// restored, and it is held only for the time of one operation.
#include "loomwright/Errors.h"
#include "loomwright/element/element.h"

#include <QString>
#include <QStringList>

namespace loomwright {

// Files could not be put on the clipboard; what() says why. A caller must not paste then: the
// clipboard still holds what was there before (possibly the user's own data).
class ClipboardError : public LoomwrightError {
public:
    explicit ClipboardError(const QString& message) : LoomwrightError(message) {}
};

class SystemSettings {
public:
    // Replaces the clipboard's content with the text. A clipboard held open by another program
    // is tried again a few times within a fraction of a second; the last failure is thrown
    // (platform::PlatformError).
    static void copy_text_to_clipboard(const Automation& automation, const QString& text);
    // Replaces the clipboard's content with a file drop of the path(s), so that a paste in
    // WeChat attaches the files. Throws ClipboardError when the clipboard cannot be set.
    static void copy_file_to_clipboard(const Automation& automation, const QString& path);
    static void copy_files_to_clipboard(const Automation& automation, const QStringList& paths);
    // Writes the text (UTF-8) to LongText.txt in the app-data cache folder (replacing an older
    // one) and puts that file on the clipboard. Returns the file's path.
    static QString convert_long_text_to_txt(const Automation& automation, const QString& text);
    // Where convert_long_text_to_txt writes (the app-data cache folder unless set, for tests).
    static void set_long_text_folder(const QString& folder);

    // Copies each file into the folder (created with its parents), keeping name, contents and
    // modification time, unless a file of that name is there; a file that fails is passed over.
    static void copy_file(const QString& path, const QString& target_folder);
    static void copy_files(const QStringList& paths, const QString& target_folder);

    // When the clipboard holds a file drop whose first file ends with ".mp4", copies it to the
    // path (with its modification time) and returns true; false in every other case.
    static bool save_pasted_video(const Automation& automation, const QString& video_path);

    // Unmutes the default output device and sets its volume (0-100). Throws
    // std::invalid_argument with "音量级别必须在0到100之间" outside that range, before touching it.
    static void set_system_volume(const Automation& automation, double level = 100.0);
    // Keeps the display on for as long as the calling thread lives or until closed (per thread:
    // open and close on the same thread). Sets the volume to 100 first when asked.
    static void open_listening_mode(const Automation& automation, bool volume = true);
    static void close_listening_mode(const Automation& automation);
};

}  // namespace loomwright
