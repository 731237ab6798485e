#pragma once

#include <QPlainTextEdit>

namespace kelmora {

// The Data page's memo: shows one column of the current record. Wraps at its
// width, shows a vertical scroll bar only when needed, and Tab leaves it.
class TDBMemo : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TDBMemo(QWidget *parent = nullptr);
};

} // namespace kelmora
