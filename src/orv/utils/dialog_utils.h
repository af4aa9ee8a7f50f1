// The three file dialogs of the program: choose a folder, open a file, save
// a file. Modal, with UTF-16 texts as the rest of the program hands them
// over. They use Qt's own file dialog (the same on every desktop).
//
// A filter is the classic list of description and pattern pairs, each ended
// by a zero character and the list by a second zero, e.g.
// u"Pictures\0*.jpg;*.png\0All files\0*.*\0\0" (use std::u16string(ptr, len)
// or a char16_t array to keep the zeros).
#pragma once

#include <string>

class QWidget;

// Capacity, in UTF-16 units and with the terminating zero, of the file-name
// buffers of open_file_dialog and save_file_dialog.
constexpr int DIALOG_PATH_CHARS = 260;

// Dialog flag that enables the save dialog's hook (center_dialog_hook), with
// the value the callers have always passed.
constexpr unsigned DIALOG_ENABLE_HOOK = 0x00000020;

// Folder picker opened on `start_folder` (its location box shows the path;
// there is no separate status line). `flags` are accepted and unused. The chosen folder, or an empty text on cancel (and for a
// choice of DIALOG_PATH_CHARS units or more, which the callers cannot hold).
std::u16string browse_folder(QWidget* owner, const char16_t* title, const char16_t* start_folder, unsigned flags);

// Open dialog with an empty initial name; symbolic links are not resolved and
// a name that does not exist yet may be given. True when a file was chosen;
// its path then stands in `file_name` (DIALOG_PATH_CHARS units).
bool open_file_dialog(char16_t* file_name, const char16_t* title, QWidget* owner, const char16_t* filter,
                      const char16_t* default_ext);

// Save dialog starting with the caller's name (in/out, DIALOG_PATH_CHARS
// units) in `initial_folder`, and the 1-based filter `*filter_index` (1 when
// null). With DIALOG_ENABLE_HOOK in `flags` the dialog is centred on the
// primary screen. On confirmation the path is written back and the chosen
// filter's index stored; a path that does not fit gives false, never a cut
// one. `instance` exists for the callers' sake and is not used.
bool save_file_dialog(QWidget* owner, void* instance, const char16_t* title, const char16_t* filter,
                      char16_t* file_name, const char16_t* default_ext, unsigned flags, int* filter_index,
                      const char16_t* initial_folder);

// Moves the dialog so that it is centred on the primary screen, keeping its
// size and stacking, without activating it.
void center_dialog_hook(QWidget* dialog);
