// The error dialog as Windows draws it: found by its title among the
// process's windows, read through the window API, and answered with the keys
// and buttons a user would press.
#include "ErrorDialog.h"

#include <QtTest>

#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <array>

#include <windows.h>
#include <commctrl.h>

using namespace kelmora;

namespace {

// A repeating timer plays the user while the test itself is held inside `present()`. Its callback
// runs on the same thread as the dialog, looks the window up by title, checks it, then posts a
// single answer. The choice that `present()` returns is compared with the data row's expected
// value. The timer must therefore be running before `present()` is called.
const QString Title = QStringLiteral("tst_NativeErrorDialog");
// The tags and the garbled letters must arrive untouched: the later comparison is exact except for
// line endings, so rendered markup or a lossy conversion fails it.
const QString Text = QStringLiteral("Año <b>plain</b>: Ã¡ → á.\n\nPress OK to ignore and risk data corruption.\n"
                                    "Press Abort to kill the program.");

QString windowText(HWND window)
{
    // The reported length leaves out the terminating null, hence the extra element: "&OK" needs 4.
    // The copy returns the count without the null, so the resize trims it, and a window without
    // text gives an empty string.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return QString::fromStdWString(text);
}

QString className(HWND window)
{
    std::array<wchar_t, 64> name{};
    return QString::fromWCharArray(name.data(), ::GetClassNameW(window, name.data(), static_cast<int>(name.size())));
}

// Every window inside `parent`, at any depth: the task dialog keeps its
// controls in a child window of its own on some versions.
QList<HWND> descendants(HWND parent)
{
    QList<HWND> found;
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) -> BOOL {
            // The lambda must stay captureless to convert to a C callback, so the list travels
            // through the LPARAM.
            reinterpret_cast<QList<HWND> *>(list)->append(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND buttonNamed(HWND dialog, const QString &text)
{
    // Window class names ignore case, but the caption must match exactly, including any `&` that
    // marks its access key.
    for (HWND child : descendants(dialog))
        if (className(child).compare(u"Button", Qt::CaseInsensitive) == 0 && windowText(child) == text)
            return child;
    return nullptr;
}

} // namespace

class TestNativeErrorDialog : public QObject {
    Q_OBJECT

private slots:
    void dialogAnswers_data();
    void dialogAnswers();
};

void TestNativeErrorDialog::dialogAnswers_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("expected");
    QTest::newRow("Enter") << "enter" << int(ErrorChoice::Ok);
    // Dismissing the dialog by key or close box counts as OK; among these rows only an explicit
    // click on Abort gives Abort.
    QTest::newRow("Escape") << "escape" << int(ErrorChoice::Ok);
    QTest::newRow("close box") << "close" << int(ErrorChoice::Ok);
    QTest::newRow("OK clicked") << "ok" << int(ErrorChoice::Ok);
    QTest::newRow("Abort clicked") << "abort" << int(ErrorChoice::Abort);
}

void TestNativeErrorDialog::dialogAnswers()
{
    QFETCH(QString, action);
    QFETCH(int, expected);
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.resize(485, 379);
    owner.show();
    // `present()` receives no parent, yet the callback expects this window as the dialog's owner,
    // so it has to be active first.
    owner.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&owner));
    const HWND ownerWindow = reinterpret_cast<HWND>(owner.winId());

    // A failed QVERIFY in the callback returns from the callback alone; this flag shows the test
    // body that a dialog was found at all.
    bool inspected = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        const HWND dialog = ::FindWindowW(nullptr, Title.toStdWString().c_str());
        if (dialog == nullptr || !::IsWindowVisible(dialog))
            return; // not up yet
        // Stopped before any check, so a later tick cannot answer twice.
        answer.stop();
        // Whatever fails below, never leave the dialog waiting.
        const auto closeDialog = qScopeGuard([dialog] {
            // Posted on success too, where it queues behind the answer.
            if (::IsWindow(dialog))
                ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        });
        inspected = true;
        QVERIFY(!::IsWindowEnabled(ownerWindow)); // modal to the window
        QCOMPARE(::GetWindow(dialog, GW_OWNER), ownerWindow);
        const QList<HWND> children = descendants(dialog);
        QVERIFY(std::any_of(children.begin(), children.end(), [](HWND child) {
            return windowText(child).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) == Text;
        }));
        const HWND ok = buttonNamed(dialog, QStringLiteral("&OK"));
        const HWND abort = buttonNamed(dialog, QStringLiteral("Abort"));
        QVERIFY(ok && abort);
        QCOMPARE(::GetFocus(), ok); // the default button
        if (const QByteArray folder = qgetenv("KELMORA_SCREENSHOT_DIR"); !folder.isEmpty() && action == u"enter") {
            // The dialog and its buttons drawn in full before the picture.
            ::RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
            RECT frame{};
            QVERIFY(::GetWindowRect(dialog, &frame));
            constexpr int Margin = 12;
            const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(
                0, frame.left - Margin, frame.top - Margin, frame.right - frame.left + 2 * Margin,
                frame.bottom - frame.top + 2 * Margin);
            QVERIFY(picture.save(QString::fromLocal8Bit(folder) + QStringLiteral("/windows-error-dialog.png")));
        }
        if (action == u"enter" || action == u"escape") {
            // Posted, not sent, so the callback finishes before the dialog reacts. The key-up
            // value sets the previous-state and transition bits with a repeat count of 1.
            const WPARAM key = action == u"enter" ? VK_RETURN : VK_ESCAPE;
            ::PostMessageW(::GetFocus(), WM_KEYDOWN, key, 1);
            ::PostMessageW(::GetFocus(), WM_KEYUP, key, 0xC0000001);
        } else if (action == u"close") {
            ::PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        } else {
            ::PostMessageW(action == u"ok" ? ok : abort, BM_CLICK, 0, 0);
        }
    });
    answer.start(20);
    ErrorDialog errorDialog;
    const ErrorChoice choice = errorDialog.present(Title, Text);
    QVERIFY(inspected);
    QCOMPARE(int(choice), expected);
    // The owner must take input again once the dialog is gone.
    QVERIFY(::IsWindowEnabled(ownerWindow));
}

QTEST_MAIN(TestNativeErrorDialog)
#include "tst_NativeErrorDialog.moc"
