/*
 * Checks the main form as it stands right after construction: its fixed window, the place and
 * contents of its controls, keyboard order, about text and database components. Qt Test calls
 * init() and cleanup() around each test function and each data row, so each one gets a new form
 * and changes such as typed text or a selected page do not carry over. The form reports errors
 * through a guard whose presenter records them, and cleanup() fails if any were recorded. No test
 * opens a database connection. Positions and sizes are layout pixels, except in the last test,
 * which also measures rendered device pixels.
 */
#include "AboutText.h"
#include "ErrorGuard.h"
#include "MainUnit.h"
#include "TDBNavigator.h"
#include "support/RecordingPresenter.h"
#include "ui_MainForm.h"

#include <QtTest>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

#include <memory>

using namespace kelmora;

class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void window();
    void controls_data();
    void controls();
    void pages();
    void labeledEditCaptions_data();
    void labeledEditCaptions();
    void tabOrder_data();
    void tabOrder();
    void passwordShowsHashes();
    void listsTakeNoTypedText();
    void navigator();
    void aboutText();
    void components();
    void scaledClientArea();

private:
    QWidget *control(const QString &name) const;

    // The order of these three members matters: the guard refers to the presenter and the form to
    // the guard, and members are destroyed in reverse order of declaration.
    RecordingPresenter presenter_;
    std::unique_ptr<ErrorGuard> guard_;
    std::unique_ptr<TMainForm> form_;
};

void TestMainForm::init()
{
    guard_ = std::make_unique<ErrorGuard>(presenter_);
    form_ = std::make_unique<TMainForm>(*guard_);
    form_->show();
    form_->activateWindow();
    // The focus and key tests need an active window, and activation arrives asynchronously from
    // the window system.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestMainForm::cleanup()
{
    // The form goes first because it was built with a reference to the guard. The check comes
    // last, so an error recorded while the form is being destroyed counts too.
    form_.reset();
    guard_.reset();
    QVERIFY2(presenter_.texts.isEmpty(), qPrintable(presenter_.texts.join(u'|')));
}

QWidget *TestMainForm::control(const QString &name) const
{
    auto *w = form_->findChild<QWidget *>(name);
    // QVERIFY expands to a bare return, which does not fit a function with a result. Stopping the
    // run instead means callers never receive null.
    if (!w)
        qFatal("no control named %s", qPrintable(name));
    return w;
}

void TestMainForm::window()
{
    QCOMPARE(form_->windowTitle(), QStringLiteral("Kelmora"));
    QCOMPARE(form_->size(), QSize(485, 379));
    // Equal minimum and maximum sizes fix the window, which is why the resize to 800 x 600 below
    // leaves it at 485 x 379.
    QCOMPARE(form_->minimumSize(), QSize(485, 379));
    QCOMPARE(form_->maximumSize(), QSize(485, 379));
    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    form_->resize(800, 600);
    QCOMPARE(form_->size(), QSize(485, 379));

    form_->showMinimized();
    // The window system may apply the state change later, so the check polls instead of testing
    // once.
    QTRY_VERIFY(form_->isMinimized());
    form_->showNormal();
    QTRY_VERIFY(!form_->isMinimized());
    QCOMPARE(form_->size(), QSize(485, 379));
}

// Name, position in its parent, size (empty where the control sizes itself to
// its text), text.
void TestMainForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("text");

    // Empty braces for the size give QSize(-1, -1), which isValid() rejects, so controls() skips
    // the size check. A null text becomes a null QString, which differs from the empty one made
    // from "".
    auto row = [](const char *name, QPoint p, QSize s, const char *text) {
        QTest::newRow(name) << QString::fromLatin1(name) << p << s << QString::fromUtf8(text);
    };
    row("PageControl", {24, 16}, {432, 336}, "");
    row("DbConnectButton", {16, 184}, {75, 25}, "Connect");
    row("ConnectResultLabel", {98, 189}, {}, "Click connect to connect to database");
    row("HostLabeledEdit", {120, 16}, {280, 23}, "localhost");
    row("DatabaseNameLabeledEdit", {120, 80}, {128, 23}, "");
    row("DbUserLabeledEdit", {120, 108}, {128, 23}, "root");
    row("DbPasswordLabeledEdit", {120, 140}, {128, 23}, "");
    row("HostPortLabeledEdit", {120, 48}, {128, 23}, "3306");
    row("TablesComboBox", {64, 48}, {284, 23}, "");
    row("LoadTablesButton", {24, 13}, {75, 25}, "Load tables");
    row("LoadFieldsButton", {24, 104}, {75, 25}, "Load fields");
    row("FieldsComboBox", {64, 139}, {284, 23}, "");
    row("Label1", {28, 51}, {}, "Table");
    row("Label2", {28, 144}, {}, "Field");
    row("Button1", {28, 170}, {75, 25}, "Open table");
    row("OpenTableResultLabel", {112, 173}, {}, "Select table and field and click to load the data");
    row("DBNavigator1", {13, 16}, {241, 25}, "");
    row("Button2", {16, 240}, {103, 25}, "Fix selected");
    row("Button3", {16, 271}, {103, 25}, "Fix entire table");
    row("DBMemo", {16, 48}, {392, 178}, "");
    // The null text tells controls() not to compare the contents; aboutText() checks them line by
    // line.
    row("Memo1", {16, 13}, {384, 283}, nullptr);
    // The bar sits flush with the bottom of the window: 356 + 23 = 379.
    row("StatusBar", {0, 356}, {485, 23}, "");
}

void TestMainForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QFETCH(QString, text);

    QWidget *w = control(name);
    QCOMPARE(w->pos(), position);
    if (size.isValid())
        QCOMPARE(w->size(), size);

    // The widget's type decides which further checks apply. A tab widget such as PageControl
    // matches no branch, so only its position and size are checked.
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        QCOMPARE(button->text(), text);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault() || !button->isDefault());
    } else if (auto *label = qobject_cast<QLabel *>(w)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // Labels are as large as their text.
        QCOMPARE(label->size(), label->sizeHint());
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        QCOMPARE(edit->text(), text);
        QCOMPARE(edit->maxLength(), 32767); // Qt's largest: no limit of our own
    } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        // The text column is not used for combo boxes: they must start without items, hence with
        // no current index and no text.
        QCOMPARE(combo->count(), 0);
        QCOMPARE(combo->currentIndex(), -1);
        QCOMPARE(combo->currentText(), QString());
    } else if (auto *bar = qobject_cast<QStatusBar *>(w)) {
        QCOMPARE(bar->currentMessage(), text);
        QVERIFY(!bar->isSizeGripEnabled());
    } else if (auto *memo = qobject_cast<QPlainTextEdit *>(w)) {
        // DBMemo passes an empty but non-null text, so it is checked to be empty, while Memo1 is
        // skipped.
        if (!text.isNull())
            QCOMPARE(memo->toPlainText(), text);
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // Without this, Tab could be taken as text input in a memo and tabOrder() could not move
        // on from it.
        QVERIFY(memo->tabChangesFocus());
    }
}

void TestMainForm::pages()
{
    auto *pages = form_->controls().PageControl;
    // The form may have no direct child widgets besides these two, and their order counts as well.
    QCOMPARE(form_->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly),
             (QList<QWidget *>{pages, form_->controls().StatusBar}));
    // Both lists are in tab order, which does not follow the numbers in the names: TabSheet1 is
    // the last page. The page numbers in tabOrder_data() are these same indexes.
    const QStringList names{"DatabaseTabSheet", "TabSheet2", "TabSheet3", "TabSheet1"};
    const QStringList captions{"Database connection", "Table selection", "Data", "Help/About"};
    QCOMPARE(pages->count(), 4);
    QCOMPARE(pages->tabPosition(), QTabWidget::North);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(pages->widget(i)->objectName(), names[i]);
        QCOMPARE(pages->tabText(i), captions[i]);
    }
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("DatabaseTabSheet"));
}

void TestMainForm::labeledEditCaptions_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("caption");
    QTest::newRow("host") << "HostLabeledEdit" << "Host";
    QTest::newRow("port") << "HostPortLabeledEdit" << "Port";
    QTest::newRow("database") << "DatabaseNameLabeledEdit" << "Database Name";
    QTest::newRow("user") << "DbUserLabeledEdit" << "User";
    QTest::newRow("password") << "DbPasswordLabeledEdit" << "Password";
}

// The caption stands left of its edit, 3 pixels away and centred on it.
void TestMainForm::labeledEditCaptions()
{
    QFETCH(QString, edit);
    QFETCH(QString, caption);
    auto *e = qobject_cast<QLineEdit *>(control(edit));
    // A caption label is found by its edit's name plus "Label", so HostLabeledEdit pairs with
    // HostLabeledEditLabel. Renaming one means renaming the other.
    auto *label = qobject_cast<QLabel *>(control(edit + QStringLiteral("Label")));
    QVERIFY(e && label);
    QCOMPARE(label->text(), caption);
    // QRect::right() is the last pixel inside the label, so adding 1 gives the first one past it.
    // For an edit at x = 120 the label must end at pixel 116, leaving 117 to 119 as the gap.
    QCOMPARE(label->geometry().right() + 1 + 3, e->x());
    // Centres are whole pixels, so odd and even heights can differ by one even when the label is
    // properly centred.
    QVERIFY(qAbs(label->geometry().center().y() - e->geometry().center().y()) <= 1);
    QVERIFY(label->width() >= label->sizeHint().width());
}

void TestMainForm::tabOrder_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("order");
    // Tab order is not the visual order: the port edit at y = 48 lies directly below the host edit
    // at y = 16 but is visited after the password edit.
    QTest::newRow("Database connection")
        << 0
        << QStringList{"DbConnectButton", "HostLabeledEdit", "DatabaseNameLabeledEdit", "DbUserLabeledEdit",
                       "DbPasswordLabeledEdit", "HostPortLabeledEdit", "UseTlsCheckBox"};
    QTest::newRow("Table selection")
        << 1 << QStringList{"TablesComboBox", "LoadTablesButton", "LoadFieldsButton", "FieldsComboBox", "Button1"};
    // The navigator is absent because neither it nor its buttons accept focus, as navigator()
    // checks.
    QTest::newRow("Data") << 2 << QStringList{"Button2", "Button3", "DBMemo"};
    QTest::newRow("Help/About") << 3 << QStringList{"Memo1"};
}

// From the tabs, Tab visits the page's controls in order and comes back.
void TestMainForm::tabOrder()
{
    QFETCH(int, page);
    QFETCH(QStringList, order);
    auto *pages = form_->controls().PageControl;
    pages->setCurrentIndex(page);
    QWidget *tabs = pages->tabBar();
    tabs->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), tabs);
    for (const QString &name : order) {
        // Each key goes to whatever holds the focus at that moment, so a wrong stop fails at the
        // very step where it happens.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), name);
    }
    // One more Tab after the last control has to wrap around to the tab bar, which also shows that
    // nothing else in the window takes part in the cycle.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), tabs);
}

void TestMainForm::passwordShowsHashes()
{
    auto *edit = form_->controls().DbPasswordLabeledEdit;
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("s3cr#t"));
    QCOMPARE(edit->text(), QStringLiteral("s3cr#t"));
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    // Qt takes the masking character from the widget's style, so Password mode alone does not
    // guarantee hashes. Six typed characters have to show as six.
    QCOMPARE(edit->displayText(), QStringLiteral("######"));
    // The other edits show what is typed.
    QCOMPARE(form_->controls().HostLabeledEdit->displayText(), QStringLiteral("localhost"));
}

void TestMainForm::listsTakeNoTypedText()
{
    for (QComboBox *combo : {form_->controls().TablesComboBox, form_->controls().FieldsComboBox}) {
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->maxVisibleItems(), 8);
        QCOMPARE(combo->insertPolicy(), QComboBox::InsertAtBottom);
        // The page is selected first because a control on a hidden page cannot receive the
        // keyboard focus.
        form_->controls().PageControl->setCurrentWidget(form_->controls().TabSheet2);
        combo->setFocus();
        // In a list that is not editable, typing only searches the existing items. With none
        // present, nothing may be selected or added.
        QTest::keyClicks(combo, QStringLiteral("users"));
        QCOMPARE(combo->currentText(), QString());
        QCOMPARE(combo->count(), 0);
    }
}

void TestMainForm::navigator()
{
    auto *nav = form_->findChild<TDBNavigator *>(QStringLiteral("DBNavigator1"));
    QVERIFY(nav);
    form_->controls().PageControl->setCurrentWidget(form_->controls().TabSheet3);
    QCOMPARE(nav->focusPolicy(), Qt::NoFocus);
    // The hints follow the numeric values of TDBNavButtonType from 0 to 9, because the loop casts
    // its index to that type. Reordering the enum breaks this match.
    const QStringList hints{"First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};
    int x = 0;
    for (int i = 0; i < 10; ++i) {
        QToolButton *b = nav->button(static_cast<TDBNavButtonType>(i));
        QCOMPARE(b->toolTip(), hints[i]);
        QCOMPARE(b->x(), x);
        // Ten buttons have to fill 241 pixels, which does not divide evenly. With only 24 and 25
        // allowed, the total forces nine buttons of 24 and one of 25: 216 + 25 = 241.
        QVERIFY(b->width() == 24 || b->width() == 25);
        QCOMPARE(b->height(), 25);
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        QVERIFY(!b->icon().isNull());
        // A button may carry a text only if its style keeps that text from being drawn beside the
        // icon.
        QVERIFY(b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly);
        // Nothing is open yet.
        QVERIFY(!b->isEnabled());
        x += b->width();
    }
    // Each button starts where the previous one ends, so the final x is the full width, matching
    // the 241 listed for DBNavigator1 in controls_data().
    QCOMPARE(x, 241);
}

void TestMainForm::aboutText()
{
    const QStringList lines = form_->controls().Memo1->toPlainText().split(u'\n');
    // Splitting keeps empty parts, so blank lines count towards the ten. The last two are blank
    // because the text ends in two line breaks.
    QCOMPARE(lines.size(), 10);
    QCOMPARE(lines[0], QStringLiteral("Kelmora, by Trassiv."));
    QCOMPARE(lines[2], QString::fromLatin1(MakerWebAddress));
    QCOMPARE(lines[4], QStringLiteral("Connects to a MySQL database to reapply UTF-8 encoding to UTF-8 encoded text "
                                      "on ANSI on UTF-8 fields."));
    QCOMPARE(lines[5], QStringLiteral("Program works, but it'll have LOTS of bugs."));
    QCOMPARE(lines[7], QStringLiteral("Contact Trassiv on ") + QString::fromLatin1(AuthorEmail));
    for (int empty : {1, 3, 6, 8, 9})
        QVERIFY(lines[empty].isEmpty());
    auto *memo = form_->controls().Memo1;
    QVERIFY(memo->isReadOnly());
    // Read-only text must still be reachable and selectable from the keyboard; tabOrder() relies
    // on Memo1 accepting Tab focus.
    QVERIFY(memo->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    QVERIFY(memo->focusPolicy() & Qt::TabFocus);
}

void TestMainForm::components()
{
    // The components are wired by address: connection and transaction point at each other, the
    // query at both, and the data source at the query. The pointers lead into the form itself, so
    // they hold only as long as it lives.
    QCOMPARE(form_->MySQL57Connection.Transaction, &form_->SQLTransaction);
    QVERIFY(!form_->MySQL57Connection.Connected());
    // The connection's host is empty although the host edit already reads "localhost": building
    // the form does not copy the edits into the connection.
    QVERIFY(form_->MySQL57Connection.HostName.empty());
    QVERIFY(form_->MySQL57Connection.DatabaseName.empty());
    QVERIFY(form_->MySQL57Connection.CharSet.empty());
    QCOMPARE(form_->SQLTransaction.Database, &form_->MySQL57Connection);
    QVERIFY(form_->SQLTransaction.Action == TCommitRollbackAction::caCommit);
    QCOMPARE(form_->SQLQuery.Database, &form_->MySQL57Connection);
    QCOMPARE(form_->SQLQuery.Transaction, &form_->SQLTransaction);
    QCOMPARE(form_->SQLQuery.PacketRecords, -1);
    // Comparing whole sets rejects any additional option as well as a missing one.
    QVERIFY(form_->SQLQuery.Options
            == (std::set{TSQLQueryOption::sqoKeepOpenOnCommit, TSQLQueryOption::sqoAutoCommit}));
    QCOMPARE(form_->DataSource.DataSet(), &form_->SQLQuery);
}

// Qt scales the whole layout by the display's factor and rounds device pixels
// half up: at 1.5, 485 x 379 becomes 728 x 569. The test runs at the factor
// its environment sets (ctest runs it at 1 and at 1.5).
void TestMainForm::scaledClientArea()
{
    // Any factor other than 1 or 1.5 fails the test instead of skipping it, so running under a new
    // factor means adding its expected size below.
    const qreal factor = form_->devicePixelRatioF();
    const QSize device = form_->grab().size();
    if (qFuzzyCompare(factor, 1.0))
        QCOMPARE(device, QSize(485, 379));
    else if (qFuzzyCompare(factor, 1.5))
        QCOMPARE(device, QSize(728, 569));
    else
        QFAIL(qPrintable(QStringLiteral("unexpected scale factor %1").arg(factor)));
    // Every control keeps its place in layout pixels.
    QCOMPARE(form_->size(), QSize(485, 379));
    // This is the same rectangle as in controls_data(), which shows that scaling leaves layout
    // coordinates alone.
    QCOMPARE(form_->controls().DbConnectButton->geometry(), QRect(16, 184, 75, 25));
    const QSize buttonDevice = form_->controls().DbConnectButton->grab().size();
    // At 1.5 the button renders at 113 x 38, from 112.5 and 37.5 rounded up; at 1 it stays 75 x
    // 25.
    QCOMPARE(buttonDevice, QSize(qRound(75 * factor), qRound(25 * factor)));
}

// The application object is created here before any test runs, so a scale factor has to be in the
// environment when the program starts.
QTEST_MAIN(TestMainForm)
#include "tst_MainForm.moc"
