#pragma once

#include "ActionRunner.h"
#include "TDataSource.h"

#include <QPlainTextEdit>

#include <memory>
#include <string>

namespace kelmora {

// The Data page's memo: shows one column of the current record and writes
// what the user changes back into it. It never starts an edit the field
// cannot take: such keys are discarded. It keeps the line-break style of the
// value it loaded (LF, CR LF or CR) and writes its text back in that style.
class TDBMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TDBMemo(QWidget *parent = nullptr);
    ~TDBMemo() override;

    void SetDataSource(TDataSource *source);
    void SetActionRunner(ActionRunner runner) { runner_ = std::move(runner); }
    // The column shown; looked up at once while the dataset is open (failing
    // with the field-not-found error), else when it opens.
    void SetDataField(const std::string &name);
    const std::string &DataField() const noexcept { return dataField_; }
    const TField *Field() const noexcept { return field_; }

    // The whole text, line breaks in the loaded value's style.
    std::string Text();
    // Shows `text` and marks the memo modified, unless it is the text shown.
    void ReplaceText(const std::string &text);
    bool IsModified() const noexcept { return modified_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    class Link;
    void dataEvent(TDataEvent event, const TField *field);
    void bindField(); // may throw field-not-found
    void reset();     // reload from the field (deferred to the next paint or read)
    void flush();
    void writeBack();
    bool mayModify() const;
    bool startEdit(); // the test every editing key passes first
    void handleKey(QKeyEvent *event);

    std::unique_ptr<Link> link_;
    ActionRunner runner_ = runDirectly;
    std::string dataField_;
    TField *field_ = nullptr;
    bool loaded_ = false;
    bool modified_ = false;
    bool pendingReload_ = false;
    bool loading_ = false;
    bool writing_ = false;
    std::string lineBreak_ = "\n";
};

} // namespace kelmora
