/*
 * Shows the program's modal file dialogs and hands the chosen path back as UTF-16. Each function
 * builds its dialog on the stack, gives it the common settings through prepare, converts the
 * caller's filter list with to_name_filters and then blocks in exec() until the user has answered.
 * A path meant for a caller's buffer passes through copy_out, which checks its length before it
 * writes, so a cancelled dialog or a path that is too long leaves the buffer as it was. The save
 * dialog can also have itself centred through an event filter that acts when it is shown.
 */
#include "orv/utils/dialog_utils.h"

#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

namespace {

QString to_qstring(const char16_t* text) { return text ? QString::fromUtf16(text) : QString(); }

// "desc\0*.a;*.b\0desc2\0*.*\0\0" -> {"desc (*.a *.b)", "desc2 (*)"}.
QStringList to_name_filters(const char16_t* filter) {
    QStringList out;
    if (!filter) return out;
    const char16_t* p = filter;
    // Each step passes a text and its zero. For "Pictures\0*.jpg;*.png\0\0" the description has 8
    // units, so p moves by 9 to the patterns; these have 11, so it moves by 12 to the second zero
    // and the loop ends.
    while (*p) {
        const QString desc = QString::fromUtf16(p);
        p += desc.size() + 1;
        // A description without patterns ends the list here; reading on would run past the closing
        // zero.
        if (!*p) break;
        QString patterns = QString::fromUtf16(p);
        p += patterns.size() + 1;
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // In Qt "*.*" matches just the names that contain a dot, so "all files" has to become "*".
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        out << QStringLiteral("%1 (%2)").arg(desc, patterns);
    }
    return out;
}

bool copy_out(const QString& path, char16_t* buffer) {
    // The size leaves out the terminating zero, so 259 units is the longest path that fits.
    if (path.size() >= DIALOG_PATH_CHARS) return false;
    const ushort* src = path.utf16();
    for (int i = 0; i < path.size(); ++i) buffer[i] = src[i];
    buffer[path.size()] = 0;
    return true;
}

void prepare(QFileDialog& dlg, const char16_t* title) {
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setWindowTitle(to_qstring(title));
    dlg.setWindowModality(Qt::ApplicationModal);
}

// Centres the dialog each time it is shown (the hook's moment: its position
// is first set).
class center_on_show : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) center_dialog_hook(static_cast<QWidget*>(watched));
        // Passing the event on lets the dialog still handle its own show event.
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

std::u16string browse_folder(QWidget* owner, const char16_t* title, const char16_t* start_folder, unsigned flags) {
    (void)flags;
    QFileDialog dlg(owner);
    prepare(dlg, title);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    // The dialog opens in the start folder, whose path its location box shows.
    const QString start = to_qstring(start_folder);
    if (!start.isEmpty()) dlg.setDirectory(start);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::u16string();
    const QString chosen = dlg.selectedFiles().first();
    if (chosen.size() >= DIALOG_PATH_CHARS) return std::u16string();
    return chosen.toStdU16String();
}

bool open_file_dialog(char16_t* file_name, const char16_t* title, QWidget* owner, const char16_t* filter,
                      const char16_t* default_ext) {
    if (!file_name) return false;
    QFileDialog dlg(owner);
    prepare(dlg, title);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::AnyFile);  // a new name may be offered
    dlg.setOption(QFileDialog::DontResolveSymlinks, true);
    const QStringList filters = to_name_filters(filter);
    if (!filters.isEmpty()) dlg.setNameFilters(filters);
    if (default_ext) dlg.setDefaultSuffix(to_qstring(default_ext));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    return copy_out(dlg.selectedFiles().first(), file_name);
}

bool save_file_dialog(QWidget* owner, void* instance, const char16_t* title, const char16_t* filter,
                      char16_t* file_name, const char16_t* default_ext, unsigned flags, int* filter_index,
                      const char16_t* initial_folder) {
    (void)instance;
    if (!file_name) return false;
    QFileDialog dlg(owner);
    prepare(dlg, title);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = to_name_filters(filter);
    if (!filters.isEmpty()) {
        dlg.setNameFilters(filters);
        const int index = filter_index ? *filter_index : 1;
        // The caller counts from 1: index 2 selects filters.at(1). An index outside the list
        // leaves Qt's own choice in place.
        if (index >= 1 && index <= filters.size()) dlg.selectNameFilter(filters.at(index - 1));
    }
    if (default_ext) dlg.setDefaultSuffix(to_qstring(default_ext));
    if (initial_folder && *initial_folder) dlg.setDirectory(to_qstring(initial_folder));
    const QString initial_name = to_qstring(file_name);
    // Done after setDirectory, because an absolute name brings its own folder, which then wins
    // over initial_folder.
    if (!initial_name.isEmpty()) dlg.selectFile(initial_name);
    center_on_show centerer;
    if (flags & DIALOG_ENABLE_HOOK) dlg.installEventFilter(&centerer);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    if (!copy_out(dlg.selectedFiles().first(), file_name)) return false;
    if (filter_index) {
        // Without filters the search gives -1 and the caller's index stays as it was.
        const int chosen = filters.indexOf(dlg.selectedNameFilter());
        if (chosen >= 0) *filter_index = chosen + 1;
    }
    return true;
}

void center_dialog_hook(QWidget* dialog) {
    if (!dialog) return;
    QWidget* window = dialog->window();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!window || !screen) return;
    const QRect area = screen->geometry();
    const QSize size = window->frameGeometry().size();
    // The screen's own offset is added because the primary screen need not start at 0,0. An
    // 800x600 window on a 1920x1080 screen at 0,0 goes to 560,240.
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}
