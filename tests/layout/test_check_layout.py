"""The folder-map check: passes on the source tree, and fails on a file that
includes a header of a folder above its own, on a window that includes a C
library header, on a window outside the window folders, and on a folder the
map does not name."""

import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
CHECKER = os.path.join(SOURCE, "tools", "check_layout.py")

# The checker runs in this process: a Python start per case takes seconds on
# a busy machine, and the cases are many.
_spec = importlib.util.spec_from_file_location("check_layout", CHECKER)
check_layout = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_layout)


def run_checker(root):
    out, err = io.StringIO(), io.StringIO()
    argv = sys.argv
    sys.argv = [CHECKER, "--root", root]
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = check_layout.main()
    finally:
        sys.argv = argv
    return types.SimpleNamespace(returncode=code, stdout=out.getvalue(), stderr=err.getvalue())


def check_one_file(path, text):
    """Runs the checker on a tree that holds only `path` (under src/) with `text`."""
    with tempfile.TemporaryDirectory() as root:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full))
        with open(full, "w") as f:
            f.write(text)
        return run_checker(root)


class CheckLayout(unittest.TestCase):
    def test_the_source_tree_keeps_the_map(self):
        result = run_checker(os.path.join(SOURCE, "src"))
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_breaks_fail(self):
        cases = [
            # (file under src/, its include, whether the check passes)
            ("orv/ui/video/cell.cpp", '#include "orv/ui/shell/app_init.h"', True),
            ("orv/ui/message/page.cpp", '#include "orv/ui/video/event/clip.h"', True),
            ("orv/ui/video/cell.cpp", '#include "orv/ui/main/main_wnd.h"', False),
            ("orv/ui/common/box.cpp", '#include "orv/ui/shell/app_init.h"', False),
            ("orv/net/orv_api.cpp", '#include "orv/ui/common/box.h"', False),
            ("orv/ui/setting/page.cpp", '#include "orv/ui/topbar/bar.h"', False),
            ("orv/ui/video/cell.cpp", "#include <iotlink.h>", False),
            ("orv/ui/web/page.cpp", '#include "ripl.h"', False),
            ("orv/ui/common/box.cpp", "#include <curl/curl.h>", False),
            ("orv/net/orv_api.cpp", '#include "orvapi.h"', True),
            # A floor is a folder: no file of maint/ sits below net/ by its
            # own name, so net/ reaching into maint/ reaches up.
            ("orv/net/log_upload.h", '#include "orv/maint/zip_helper.h"', False),
            ("orv/net/log_upload.h", '#include "orv/zip/zip_helper.h"', True),
            # The settings and the cache sit on the request layer of the
            # same library, never below it.
            ("orv/config/data_config.cpp", '#include "orv/net/orv_api.h"', True),
            ("orv/net/push_client.cpp", '#include "orv/config/app_config.h"', False),
            ("orv/ui/newarea/page.cpp", '#include "orv/ui/common/box.h"', False),
        ]
        for path, line, passes in cases:
            with self.subTest(path=path, line=line):
                result = check_one_file(path, line + "\n")
                self.assertEqual(result.returncode == 0, passes, result.stdout + result.stderr)

    def test_a_form_names_its_promoted_widgets_headers(self):
        # The generated code of a form includes the header of each promoted
        # widget, so a form counts like the includes of its folder.
        cases = [
            ("orv/ui/video/tip.ui", "orv/ui/video/control/spinner.h", True),
            ("orv/ui/video/control/cell.ui", "orv/ui/video/page.h", False),
            ("orv/ui/common/box.ui", "orv/ui/main/main_wnd.h", False),
        ]
        for path, header, passes in cases:
            with self.subTest(path=path, header=header):
                result = check_one_file(path, "<ui>\n <customwidgets>\n  <customwidget>\n   <class>W</class>\n"
                                        "   <header>%s</header>\n  </customwidget>\n </customwidgets>\n</ui>\n" % header)
                self.assertEqual(result.returncode == 0, passes, result.stdout + result.stderr)

    def test_windows_live_in_the_window_folders(self):
        # A service folder that holds a window puts it on a floor of its own
        # above the widgets it uses: the window belongs in a folder of ui/.
        dialog = "#include <QDialog>\nclass UpdateDialog : public QDialog {\n    Q_OBJECT\n};\n"
        service = "#include <QObject>\nclass UpdateHelper : public QObject {\n    Q_OBJECT\n};\n"
        form = "<ui version=\"4.0\">\n <class>UpdateDialog</class>\n</ui>\n"
        cases = [
            ("orv/maint/update_dialog.h", dialog, False),
            ("orv/maint/update_dialog.ui", form, False),
            ("orv/player/overlay.h", "class Overlay final : public QWidget {};\n", False),
            ("orv/maint/update_helper.h", service, True),
            ("orv/ui/update/update_dialog.h", dialog, True),
            ("orv/ui/update/update_dialog.ui", form, True),
        ]
        for path, text, passes in cases:
            with self.subTest(path=path):
                result = check_one_file(path, text)
                self.assertEqual(result.returncode == 0, passes, result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
