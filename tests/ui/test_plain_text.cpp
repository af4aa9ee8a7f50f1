// Platform text in labels and buttons: shown as written (never as markup),
// elided by width only between grapheme clusters (never inside a surrogate
// pair, a character with its combining marks or an emoji sequence), elided
// again when the width changes, with a button's suffix kept whole.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QVBoxLayout>

#include <vector>

#include <gtest/gtest.h>

#include "orv/ui/common/widget_utils.h"

namespace {

// A single QChar, so the tail of an elided text starts one position after it.
const QChar kEllipsis(0x2026);

struct Sample {
    const char* what;
    QString text;
};

// Each sample breaks in its own way if it is cut between arbitrary QChars. The family emoji, for
// example, is one grapheme of 11 QChars: four surrogate pairs and three joiners. None contains an
// ellipsis or a line break, so any found in a result was put there by the function under test.
std::vector<Sample> samples() {
    return {
        {"emoji (surrogate pairs)", QString::fromUtf8("😀😃😄😁😆😅🤣😂🙂🙃")},
        {"emoji sequences (ZWJ, skin tone, flags)",
         QString::fromUtf8("👨‍👩‍👧‍👦👍🏽🇨🇳🇯🇵👩‍💻🏳️‍🌈")},
        {"CJK", QString::fromUtf8("企业名称测试部门一号摄像头")},
        {"combining marks", QString::fromUtf8("e\u0301e\u0301a\u0300\u0316o\u0308\u0323u\u0308n\u0303")},
        {"mixed", QString::fromUtf8("Cam 一号 😀 e\u0301 👨‍👩‍👧 <b>x</b>")},
    };
}

// The start and the end of a text count as boundaries, so an empty head or tail passes.
bool atBoundary(const QString& text, int pos) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(pos);
    return finder.isAtBoundary();
}

// What `shown` keeps of `text` at each side of the ellipsis, checked to be a
// head and a tail of `text` cut at grapheme boundaries.
void expectWholeGraphemes(const QString& text, const QString& shown, Qt::TextElideMode mode, const char* what,
                          int width) {
    // Splits the result at the inserted ellipsis; what lies before and after it must be the two
    // ends of the original text.
    const int dot = shown.indexOf(kEllipsis);
    ASSERT_GE(dot, 0) << what << " width " << width << ": no ellipsis in " << shown.toStdString();
    const QString head = shown.left(dot);
    const QString tail = shown.mid(dot + 1);
    // Eliding on the left removes the start of the text, so nothing may stand before the ellipsis;
    // eliding on the right is the mirror case. In the middle mode both parts may be present.
    if (mode == Qt::ElideLeft) {
        EXPECT_TRUE(head.isEmpty()) << what << " width " << width;
    }
    if (mode == Qt::ElideRight) {
        EXPECT_TRUE(tail.isEmpty()) << what << " width " << width;
    }
    ASSERT_TRUE(text.startsWith(head)) << what << " width " << width;
    ASSERT_TRUE(text.endsWith(tail)) << what << " width " << width;
    EXPECT_TRUE(atBoundary(text, head.size())) << what << " width " << width << ": cut inside a character after "
                                               << head.toStdString();
    EXPECT_TRUE(atBoundary(text, text.size() - tail.size()))
        << what << " width " << width << ": cut inside a character before " << tail.toStdString();
    // Checks the surrogate pairs directly, without relying on the boundary finder.
    EXPECT_FALSE(!head.isEmpty() && head.back().isHighSurrogate()) << what << " width " << width;
    EXPECT_FALSE(!tail.isEmpty() && tail.front().isLowSurrogate()) << what << " width " << width;
}

TEST(PlainText, ElisionKeepsGraphemesWholeAtEveryWidth) {
    const QFontMetrics metrics(QApplication::font());
    for (const Sample& s : samples()) {
        const int full = metrics.horizontalAdvance(s.text);
        for (Qt::TextElideMode mode : {Qt::ElideRight, Qt::ElideLeft, Qt::ElideMiddle}) {
            // Goes up pixel by pixel, so each possible cut is met, as is the step from elided to
            // whole at the full width.
            for (int width = 0; width <= full + 2; ++width) {
                const QString shown = elideGraphemes(metrics, s.text, mode, width);
                // The exact width already counts as fitting, and the text must then come back
                // unchanged.
                if (width >= full) {
                    EXPECT_EQ(shown, s.text) << s.what << " fits at " << width;
                    continue;
                }
                EXPECT_LE(metrics.horizontalAdvance(shown), width) << s.what << " mode " << mode << " width " << width;
                // An empty result is accepted only where the ellipsis alone would be too wide.
                if (shown.isEmpty()) {
                    EXPECT_LT(width, metrics.horizontalAdvance(QString(kEllipsis))) << s.what;
                    continue;
                }
                expectWholeGraphemes(s.text, shown, mode, s.what, width);
                // An ASSERT in the helper returns only from the helper. Stopping here also avoids
                // repeating one failure for each remaining width.
                if (::testing::Test::HasFailure()) return;
            }
        }
        // Without eliding, the width is ignored: even 1 pixel returns the whole text.
        EXPECT_EQ(elideGraphemes(metrics, s.text, Qt::ElideNone, 1), s.text) << s.what;
    }
}

TEST(PlainText, WrappingKeepsGraphemesWholeAndLinesEven) {
    const QFontMetrics metrics(QApplication::font());
    for (const Sample& s : samples()) {
        const int full = metrics.horizontalAdvance(s.text);
        // The widest single grapheme sets the smallest width to try, since a narrower line could
        // not hold it without cutting it. toNextBoundary() returns -1 after the last boundary,
        // which ends the loop.
        int widest = 0;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s.text);
        for (int from = 0, to = finder.toNextBoundary(); to > 0; from = to, to = finder.toNextBoundary())
            widest = qMax(widest, metrics.horizontalAdvance(s.text.mid(from, to - from)));
        for (int width = widest; width <= full + 2; ++width) {
            const QStringList lines = wrapGraphemes(metrics, s.text, width).split(QLatin1Char('\n'));
            // Wrapping may only insert line breaks: the joined lines must give back the text with
            // nothing lost or trimmed.
            EXPECT_EQ(lines.join(QString()), s.text) << s.what << " width " << width;
            // Offset in the original text where the current line starts. Line breaks are not
            // counted, because the original has none.
            int at = 0;
            for (const QString& line : lines) {
                EXPECT_LE(metrics.horizontalAdvance(line), width) << s.what << " width " << width;
                EXPECT_TRUE(atBoundary(s.text, at)) << s.what << " width " << width << ": cut inside a character";
                at += line.size();
            }
            if (width >= full) {
                EXPECT_EQ(lines.size(), 1) << s.what;
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
    // Even lines: an id one line too long breaks in its middle.
    const QString id(24, 'a');
    const int width = metrics.horizontalAdvance(QString(20, 'a'));
    // Filling the first line to the limit would give 20 and 4 characters; the expected split is 12
    // and 12.
    EXPECT_EQ(wrapGraphemes(metrics, id, width), QString(12, 'a') + '\n' + QString(12, 'a'));
}

TEST(PlainText, LabelShowsMarkupAsWrittenAndElidesAgainOnResize) {
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QLabel* label = new QLabel(&window);
    // With the Ignored policy the layout disregards the width the text asks for. Otherwise the
    // long name would keep the label wide and nothing would be elided.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(label);
    const QString name = QStringLiteral("<b>B</b><img src=file:///etc/hostname> ") + QString(60, QChar(0x4E2D)) +
                         QString::fromUtf8("😀");
    // Guards the fixture: unless Qt takes this name for markup, the checks below would prove
    // nothing.
    ASSERT_TRUE(Qt::mightBeRichText(name));
    setPlatformText(label, name, Qt::ElideRight);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Hidden: the whole text, until it is laid out.
    EXPECT_EQ(label->text(), name);
    window.resize(300, 60);
    window.show();
    // Lets the pending show, resize and layout events run, so that the label has its new width
    // before its text is read.
    QApplication::processEvents();
    const QString narrow = label->text();
    EXPECT_TRUE(narrow.endsWith(kEllipsis)) << narrow.toStdString();
    EXPECT_TRUE(narrow.startsWith(QStringLiteral("<b>B</b>"))) << "the markup is text, shown as written";
    EXPECT_LE(label->fontMetrics().horizontalAdvance(narrow), label->contentsRect().width());
    // The full name is kept beside the shortened text; the label could not show more again after a
    // resize without it.
    EXPECT_EQ(platformText(label), name);

    window.resize(600, 60);
    QApplication::processEvents();
    EXPECT_GT(label->text().size(), narrow.size()) << "not elided again when wider";
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    window.resize(2000, 60);
    QApplication::processEvents();
    EXPECT_EQ(label->text(), name) << "the whole text once it fits";

    // Drawn exactly as a plain label draws the same text: no bold run.
    QLabel viaHelper;
    setPlatformText(&viaHelper, name);
    QLabel plain;
    plain.setTextFormat(Qt::PlainText);
    plain.setText(name);
    QLabel automatic;
    automatic.setText(name);
    // Equal sizes, because images of different sizes never compare equal. The label left in
    // automatic mode draws the markup and must differ, which shows that the comparison can detect
    // it.
    for (QLabel* l : {&viaHelper, &plain, &automatic}) l->resize(2000, 40);
    const QImage shown = viaHelper.grab().toImage();
    EXPECT_TRUE(shown == plain.grab().toImage());
    EXPECT_FALSE(shown == automatic.grab().toImage()) << "the fixture shows no difference for markup";
}

TEST(PlainText, LabelAtAGivenWidth) {
    QLabel label;
    const QString text = QString::fromUtf8("<i>x</i> 摄像头😀摄像头😀摄像头😀摄像头😀摄像头😀");
    // With a width given, the text is elided at once, although the label is never shown or laid
    // out.
    setPlatformText(&label, text, Qt::ElideRight, 60);
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), 60);
    EXPECT_TRUE(label.text().endsWith(kEllipsis));
    EXPECT_EQ(platformText(&label), text);
    // Neither mode nor width is passed here, so the new text is shown whole.
    setPlatformText(&label, QStringLiteral("<b>short</b>"));
    EXPECT_EQ(label.text(), QStringLiteral("<b>short</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

TEST(PlainText, ButtonKeepsItsSuffixWhole) {
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QPushButton* button = new QPushButton(QStringLiteral("title"), &window);
    layout->addWidget(button);
    // Long enough to be cut at the smaller widths, with an emoji sequence just before the suffix.
    const QString name = QString::fromUtf8("<b>L</b>") + QString(100, QChar(0x540D)) + QString::fromUtf8("👨‍👩‍👧");
    const QString counts = QStringLiteral("(75/302)");
    setPlatformButtonText(button, name, counts);
    EXPECT_EQ(button->text(), name + counts) << "hidden: the whole text";
    window.show();
    // 3000 comes last because the expectations after the loop read the state it leaves, in which
    // everything fits.
    for (int width : {120, 200, 400, 3000}) {
        window.resize(width, 60);
        QApplication::processEvents();
        const QString shown = button->text();
        EXPECT_TRUE(shown.endsWith(counts)) << width << ": " << shown.toStdString();
        EXPECT_LE(button->fontMetrics().horizontalAdvance(shown), button->width()) << width;
        const QString head = shown.left(shown.size() - counts.size());
        // When the name fits there is no ellipsis to look for.
        if (head != name) {
            // The head may also be empty, when the suffix leaves no room even for an ellipsis.
            ASSERT_TRUE(head.endsWith(kEllipsis) || head.isEmpty()) << width;
            // Drops the ellipsis. For an empty head this is left(-1), which returns the whole,
            // still empty, string.
            const QString kept = head.left(head.size() - 1);
            EXPECT_TRUE(name.startsWith(kept)) << width;
            EXPECT_TRUE(atBoundary(name, kept.size())) << width;
        }
    }
    EXPECT_EQ(button->text(), name + counts) << "wide enough for all";
    EXPECT_EQ(platformButtonText(button), name + counts);
}

}  // namespace

// A tooltip is drawn as rich text whenever its text looks like markup: a
// user's layout name goes in so that what is shown is the name as typed.
TEST(PlainText, ToolTipShowsMarkupAsWritten) {
    // Tags, an unclosed comment, a bare ampersand and a name without any special character.
    const QStringList names = {QStringLiteral("<b>B</b><img src=file:///etc/hostname>"), QStringLiteral("a <!-- b"),
                               QStringLiteral("x & y"), QStringLiteral("plain")};
    QPushButton button;
    for (const QString& name : names) {
        setPlatformToolTip(&button, name);
        QTextDocument shown;
        // Reads the tooltip as rich text, as Qt does when drawing it; the plain text that comes
        // out must be the name itself.
        shown.setHtml(button.toolTip());
        EXPECT_EQ(name, shown.toPlainText()) << name.toStdString();
        // This holds for the name "plain" too. A tooltip that Qt took for plain text would show
        // its escapes literally, such as &amp; in place of &.
        EXPECT_TRUE(Qt::mightBeRichText(button.toolTip())) << "read as markup, so the escaping holds";
    }
    // An empty name must leave no tooltip at all, not markup around nothing.
    setPlatformToolTip(&button, QString());
    EXPECT_TRUE(button.toolTip().isEmpty());
}
