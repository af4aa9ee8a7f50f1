/*
 * Gives the program its data folder, its autostart entry, small URL and title checks, text file
 * reading and the launching of other programs. The functions keep no state between calls; what
 * lasts is in the file system, and the autostart functions read their desktop file afresh for each
 * answer. Strings come in as C strings, and a null main argument gives false, an empty string or
 * no action.
 */
#include "orv/utils/app_utils.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QString>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/utils/file_utils.h"
#include "common/utils/system_utils.h"

namespace {

constexpr const char app_folder_name[] = "orvdesk";

QString autostart_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is passed over, and the folder under the home directory is used
    // instead.
    if (xdg && xdg[0] == '/') return QString::fromLocal8Bit(xdg) + QStringLiteral("/autostart");
    return QDir::homePath() + QStringLiteral("/.config/autostart");
}

QString autostart_file(const char* name) {
    return autostart_dir() + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral(".desktop");
}

// A desktop-entry string value: backslash escapes, so that a line break in
// the text cannot start a key of its own; "%" is doubled because the Exec
// key gives it the meaning of a field code.
QByteArray desktop_value(const char* text, bool exec) {
    QByteArray out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '%':
                // Text of 50% becomes 50%% for Exec, but stays 50% for Name, where "%" has no
                // special meaning.
                out += exec ? "%%" : "%";
                break;
            default:
                out += *p;
                break;
        }
    }
    return out;
}

// The Exec value of the [Desktop Entry] group; empty when there is none.
QByteArray read_exec_line(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    bool in_entry = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            // Each group header switches the flag, so an Exec key in another group, such as a
            // desktop action, is not taken for the entry's own.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (in_entry && line.startsWith("Exec")) {
            const int eq = line.indexOf('=');
            // The prefix test above also lets longer keys through; comparing the trimmed part
            // before "=" keeps just Exec itself. "Exec = app" gives "app".
            if (eq > 0 && line.left(eq).trimmed() == "Exec") return line.mid(eq + 1).trimmed();
        }
    }
    return QByteArray();
}

}  // namespace

std::string get_app_data_dir(bool create) {
    std::string base = get_appdata_dir();
    // Without a user data folder the program's own folder serves as the base.
    if (base.empty()) base = get_module_dir();
    const std::string path = base + "/" + app_folder_name;
    if (create) make_dirs((path + "/").c_str());
    return path;
}

bool is_auto_start(const char* name) {
    if (!name) return false;
    return !read_exec_line(autostart_file(name)).isEmpty();
}

bool set_auto_start(const char* name, const char* data, bool on) {
    // The command is needed only for switching on; switching off ignores it.
    if (!name || (on && !data)) return false;
    const QString path = autostart_file(name);
    if (on) {
        QDir().mkpath(autostart_dir());
        // Writes to a temporary file that replaces the entry on commit, so an interrupted write
        // leaves the old entry whole.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            QByteArray text = "[Desktop Entry]\nType=Application\nName=";
            text += desktop_value(name, false);
            text += "\nExec=";
            text += desktop_value(data, true);
            text += "\nTerminal=false\n";
            file.write(text);
            file.commit();
        }
    } else if (QFile::exists(path)) {
        QFile::remove(path);
    }
    // The answer is what the store holds now, read afresh.
    const bool now_on = !read_exec_line(path).isEmpty();
    // Failures of the steps above show up here: an entry that could not be written or removed
    // makes the two differ. Switching on with an empty command also answers false, as an empty
    // Exec reads as off; switching off an entry that does not exist answers true.
    return now_on == on;
}

std::string get_url_host(const char* url) {
    if (!url || !url[0]) return std::string();
    std::string s(url);
    if (s.compare(0, 7, "http://") == 0) s.erase(0, 7);
    if (s.compare(0, 8, "https://") == 0) s.erase(0, 8);
    // The port goes first, together with what follows it, then any path: host:8443/app is cut to
    // host at the colon, host/app at the slash.
    const size_t colon = s.find(':');
    if (colon != std::string::npos) s.erase(colon);
    const size_t slash = s.find('/');
    if (slash != std::string::npos) s.erase(slash);
    return s;
}

std::string strip_url_port(const char* url) {
    if (!url || !url[0]) return std::string();
    std::string s(url);
    const size_t scheme = s.find("://");
    if (scheme == std::string::npos) return s;
    const size_t colon = s.find(':', scheme + 3);
    if (colon != std::string::npos) s.erase(colon);
    return s;
}

bool is_valid_page_title(const char* title) {
    if (!title) return false;
    // Either text counts anywhere in the title; an empty title passes.
    return !std::strstr(title, "404") && !std::strstr(title, "about:blank");
}

void open_in_browser(const char* url) {
    if (!url) return;
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(url), QUrl::TolerantMode));
}

bool is_url_scheme_allowed(const char* url, std::initializer_list<const char*> schemes) {
    if (!url) return false;
    const QString scheme = QUrl(QString::fromUtf8(url), QUrl::TolerantMode).scheme().toLower();
    if (scheme.isEmpty()) return false;
    for (const char* allowed : schemes) {
        // Only the URL's side is lowered, so the list must be written in lower case. Null entries
        // are skipped, and an empty list allows nothing.
        if (allowed && scheme == QLatin1String(allowed)) return true;
    }
    return false;
}

bool open_in_browser_if_allowed(const char* url, std::initializer_list<const char*> schemes) {
    // Answers whether the scheme was allowed, not whether a browser opened.
    if (!is_url_scheme_allowed(url, schemes)) return false;
    open_in_browser(url);
    return true;
}

std::string read_text_file(const char* path) {
    if (!path) return std::string();
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    const QByteArray all = file.readAll();
    const int zero = all.indexOf('\0');
    // The text ends at the first zero byte: "ab", a zero and "cd" give "ab". An unreadable file
    // and an empty one both give an empty string.
    return std::string(all.constData(), zero < 0 ? static_cast<size_t>(all.size()) : static_cast<size_t>(zero));
}

bool run_as_admin(const char* program, const char* params, const char* dir, int /*show*/) {
    if (!program) return false;
    std::vector<std::string> args;
    const char* helper = std::getenv("ORVDESK_RUN_AS_ADMIN");
    const bool elevated = helper && helper[0];
    // With a helper set, the helper is what gets started and the program becomes its first
    // argument, ahead of the split params; otherwise the program is started directly.
    if (elevated) args.emplace_back(program);
    // Splits at spaces but keeps double-quoted text together: -a "b c" gives the two words -a and
    // b c. Null params add no words.
    for (const QString& word : QProcess::splitCommand(QString::fromLocal8Bit(params ? params : "")))
        args.push_back(word.toLocal8Bit().toStdString());
    return start_detached(elevated ? helper : program, args, dir);
}
