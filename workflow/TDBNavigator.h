#pragma once

#include "ActionRunner.h"
#include "TDataSource.h"

#include <QWidget>

#include <array>
#include <functional>

class QToolButton;

namespace kelmora {

// The buttons of the record navigator, left to right.
enum class TDBNavButtonType { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };

inline constexpr std::size_t NavigatorButtonCount = 10;

// A row of ten image buttons that share the width equally, never take the
// keyboard focus, and move through and edit the dataset of a data source.
class TDBNavigator : public QWidget {
    Q_OBJECT

public:
    explicit TDBNavigator(QWidget *parent = nullptr);
    ~TDBNavigator() override;

    void SetDataSource(TDataSource *source);
    QToolButton *button(TDBNavButtonType type) const;

    void SetActionRunner(ActionRunner runner) { runner_ = std::move(runner); }
    // Asks "Delete record?"; true to delete. The default shows a modal box.
    using Confirmation = std::function<bool(const QString &title, const QString &question)>;
    void SetConfirmation(Confirmation confirmation) { confirm_ = std::move(confirmation); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    class Link;
    void layoutButtons();
    void updateButtons();
    void act(TDBNavButtonType type);

    std::array<QToolButton *, NavigatorButtonCount> buttons_{};
    std::unique_ptr<Link> link_;
    ActionRunner runner_ = runDirectly;
    Confirmation confirm_;
    unsigned enabledMask_ = 0;
};

} // namespace kelmora
