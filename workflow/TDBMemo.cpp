#include "TDBMemo.h"

#include "TSQLQuery.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextDocument>

namespace kelmora {

namespace {

// The style of the first line break of a value; LF for a value without any.
std::string lineBreakOf(const std::string &value)
{
    const auto at = value.find_first_of("\r\n");
    if (at == std::string::npos || value[at] == '\n')
        return "\n";
    return at + 1 < value.size() && value[at + 1] == '\n' ? "\r\n" : "\r";
}

// Text with every line break (CR LF, CR, LF) as LF, as the widget holds it.
QString forDisplay(const std::string &value)
{
    QString text = QString::fromStdString(value);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

class TDBMemo::Link final : public TDataLink {
public:
    explicit Link(TDBMemo &memo) : TDataLink(true), memo_(memo) {}
    void DataEvent(TDataEvent event, const TField *field) override { memo_.dataEvent(event, field); }

private:
    TDBMemo &memo_;
};

TDBMemo::TDBMemo(QWidget *parent) : QPlainTextEdit(parent), link_(std::make_unique<Link>(*this))
{
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!loading_)
            modified_ = true;
    });
}

TDBMemo::~TDBMemo() = default;

void TDBMemo::SetDataSource(TDataSource *source)
{
    link_->SetDataSource(source);
    field_ = nullptr;
    reset();
}

void TDBMemo::SetDataField(const std::string &name)
{
    dataField_ = name;
    field_ = nullptr;
    if (link_->Active()) {
        reset();
        bindField();
    }
    reset();
}

void TDBMemo::bindField()
{
    field_ = nullptr;
    if (dataField_.empty() || !link_->Active())
        return;
    field_ = &link_->DataSet()->FieldByName(dataField_);
}

void TDBMemo::dataEvent(TDataEvent event, const TField *field)
{
    switch (event) {
    case TDataEvent::deUpdateState:
        if (!link_->Active()) {
            field_ = nullptr;
            reset();
        } else if (field_ == nullptr && !dataField_.empty()) {
            reset();
            bindField(); // a missing column fails the opening here
            reset();
        }
        break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deRecordChange:
        reset();
        break;
    case TDataEvent::deFieldChange:
        if (field == field_ && !writing_)
            reset();
        break;
    case TDataEvent::deUpdateRecord:
        writeBack();
        break;
    }
}

// Reloading is deferred: the widget takes the value when it is next painted
// or read. A walk over every row of a big table thus costs no text layout
// per row, and what is shown is always the current record's value.
void TDBMemo::reset()
{
    loaded_ = field_ != nullptr;
    modified_ = false;
    if (!pendingReload_) {
        pendingReload_ = true;
        QMetaObject::invokeMethod(this, &TDBMemo::flush, Qt::QueuedConnection);
    }
}

void TDBMemo::flush()
{
    if (!pendingReload_)
        return;
    pendingReload_ = false;
    std::string value;
    if (field_ != nullptr)
        value = field_->AsString(); // long text and every other kind: its text, NULL as empty
    lineBreak_ = lineBreakOf(value);
    const bool modified = modified_;
    loading_ = true;
    setPlainText(forDisplay(value));
    loading_ = false;
    modified_ = modified;
}

std::string TDBMemo::Text()
{
    flush();
    // The raw text keeps no-break spaces; paragraphs end in U+2029.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    std::string utf8 = text.toStdString();
    if (lineBreak_ != "\n") {
        std::string styled;
        styled.reserve(utf8.size());
        for (const char c : utf8) {
            if (c == '\n')
                styled += lineBreak_;
            else
                styled += c;
        }
        utf8 = std::move(styled);
    }
    return utf8;
}

void TDBMemo::ReplaceText(const std::string &text)
{
    flush();
    const QString shown = forDisplay(text);
    QString current = document()->toRawText();
    current.replace(QChar::ParagraphSeparator, u'\n');
    if (shown == current)
        return;
    setPlainText(shown); // sets the modified flag through textChanged
}

bool TDBMemo::mayModify() const
{
    const TSQLQuery *dataSet = link_->DataSet();
    return field_ != nullptr && link_->Active() && dataSet->CanModify();
}

void TDBMemo::writeBack()
{
    if (!modified_ || !loaded_ || !mayModify() || !link_->Editing())
        return;
    const std::string text = Text();
    writing_ = true;
    try {
        field_->SetAsString(text);
    } catch (...) {
        writing_ = false;
        throw;
    }
    writing_ = false;
    modified_ = false;
}

bool TDBMemo::startEdit()
{
    if (!mayModify() || field_->DataType() == TFieldType::ftAutoInc)
        return false;
    link_->DataSource()->Edit();
    flush();
    return link_->Editing();
}

void TDBMemo::keyPressEvent(QKeyEvent *event)
{
    runner_([&] { handleKey(event); });
}

void TDBMemo::handleKey(QKeyEvent *event)
{
    flush();
    if (event->key() == Qt::Key_Escape) {
        reset();
        flush();
        selectAll();
        event->accept();
        return;
    }
    const bool edits = !event->text().isEmpty() || event->key() == Qt::Key_Backspace
        || event->key() == Qt::Key_Delete || event->matches(QKeySequence::Paste)
        || event->matches(QKeySequence::Cut) || event->matches(QKeySequence::Undo)
        || event->matches(QKeySequence::Redo);
    const bool harmless = event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll);
    if (edits && !harmless && !startEdit()) {
        event->accept(); // discarded: the field cannot take it
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TDBMemo::insertFromMimeData(const QMimeData *source)
{
    runner_([&] {
        if (startEdit())
            QPlainTextEdit::insertFromMimeData(source);
    });
}

void TDBMemo::focusOutEvent(QFocusEvent *event)
{
    runner_([&] {
        if (link_->Editing() && mayModify())
            writeBack();
        else if (link_->Active())
            reset();
    });
    QPlainTextEdit::focusOutEvent(event);
}

void TDBMemo::paintEvent(QPaintEvent *event)
{
    flush();
    QPlainTextEdit::paintEvent(event);
}

} // namespace kelmora

namespace kelmora {

// The menu's editing commands pass the same test as keys: they start an
// edit first, and do nothing where the field cannot take one.
void TDBMemo::contextMenuEvent(QContextMenuEvent *event)
{
    flush();
    const std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    const std::pair<const char *, std::function<void()>> commands[]{
        {"edit-cut", [this] { cut(); }},
        {"edit-paste", [this] { paste(); }},
        {"edit-delete", [this] { textCursor().removeSelectedText(); }},
        {"edit-undo", [this] { undo(); }},
        {"edit-redo", [this] { redo(); }},
    };
    for (const auto &[name, command] : commands) {
        QAction *action = menu->findChild<QAction *>(QString::fromLatin1(name));
        if (action == nullptr)
            continue;
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, this, [this, command] {
            runner_([&] {
                if (startEdit())
                    command();
            });
        });
    }
    menu->exec(event->globalPos());
}

} // namespace kelmora
