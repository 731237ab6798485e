/*
 * Turns clicks on a row of tool buttons into calls on the dataset behind a data source, and keeps
 * the buttons enabled to match that dataset's state. State flows in through the link, whose events
 * lead to a recomputed bit mask with one bit per button. Clicks flow out through the action runner
 * to a single switch that calls the dataset. The numeric value of the button enum ties it
 * together: it indexes the button array and the hints and gives the bit position in the mask.
 */
#include "TDBNavigator.h"

#include "NavigatorIcons.h"
#include "TSQLQuery.h"

#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace kelmora {

namespace {

// Indexed by the enum value, so the order must follow TDBNavButtonType. Each text serves as both
// tooltip and object name, so changing one also changes the name the button is found by.
constexpr std::array<const char *, NavigatorButtonCount> Hints{
    "First", "Prior", "Next", "Last", "Insert", "Delete", "Edit", "Post", "Cancel", "Refresh"};

bool askDelete(const QString &title, const QString &question)
{
    QMessageBox box(QMessageBox::Question, title, question);
    QPushButton *ok = box.addButton(QStringLiteral("&OK"), QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so a stray Enter or Esc keeps the record;
    // only an explicit OK returns true.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == ok;
}

} // namespace

class TDBNavigator::Link final : public TDataLink {
public:
    explicit Link(TDBNavigator &navigator) : TDataLink(true), navigator_(navigator) {}
    // The kind of event is ignored: the button state is worked out afresh from the dataset each
    // time.
    void DataEvent(TDataEvent, const TField *) override { navigator_.updateButtons(); }

private:
    TDBNavigator &navigator_;
};

TDBNavigator::TDBNavigator(QWidget *parent)
    : QWidget(parent), link_(std::make_unique<Link>(*this)), confirm_(askDelete)
{
    setFocusPolicy(Qt::NoFocus);
    for (std::size_t i = 0; i < NavigatorButtonCount; ++i) {
        auto *b = new QToolButton(this); // owned by the navigator
        const auto type = static_cast<TDBNavButtonType>(i);
        b->setObjectName(QString::fromLatin1(Hints[i]));
        b->setToolTip(QString::fromLatin1(Hints[i]));
        b->setIcon(navigatorIcon(type));
        b->setFocusPolicy(Qt::NoFocus);
        // Matches the initial enabledMask_ of 0. updateButtons skips the widgets when the mask is
        // unchanged, so a button that started enabled would stay so with no dataset.
        b->setEnabled(false);
        // runner_ is read at click time, so a runner set after construction still applies.
        connect(b, &QToolButton::clicked, this, [this, type] { runner_([this, type] { act(type); }); });
        buttons_[i] = b;
    }
    layoutButtons();
}

TDBNavigator::~TDBNavigator() = default;

void TDBNavigator::SetDataSource(TDataSource *source)
{
    link_->SetDataSource(source);
    updateButtons();
}

QToolButton *TDBNavigator::button(TDBNavButtonType type) const
{
    return buttons_[static_cast<std::size_t>(type)];
}

void TDBNavigator::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutButtons();
}

// Equal shares of the width; the pixels left over go to the first buttons,
// so the row always fills the navigator exactly.
void TDBNavigator::layoutButtons()
{
    const int count = static_cast<int>(NavigatorButtonCount);
    const int share = width() / count;
    const int extra = width() % count;
    int x = 0;
    for (int i = 0; i < count; ++i) {
        // With a width of 204, share is 20 and extra is 4: four buttons get 21 pixels and six get
        // 20, which makes 204.
        const int w = share + (i < extra ? 1 : 0);
        buttons_[static_cast<std::size_t>(i)]->setGeometry(x, 0, w, height());
        x += w;
    }
    const int side = qMax(8, qMin(share, height()) - 8);
    for (auto *b : buttons_)
        b->setIconSize(QSize(side, side));
}

void TDBNavigator::updateButtons()
{
    const TSQLQuery *dataSet = link_->DataSet();
    const bool open = dataSet && dataSet->Active();
    const bool modifiable = open && dataSet->CanModify();
    const bool atStart = open && dataSet->Bof();
    const bool atEnd = open && dataSet->Eof();
    const bool editing = link_->Editing();
    const auto bit = [](TDBNavButtonType t) { return 1u << static_cast<unsigned>(t); };
    unsigned mask = 0;
    if (open && !atStart)
        mask |= bit(TDBNavButtonType::nbFirst) | bit(TDBNavButtonType::nbPrior);
    if (open && !atEnd)
        mask |= bit(TDBNavButtonType::nbNext) | bit(TDBNavButtonType::nbLast);
    if (modifiable) {
        mask |= bit(TDBNavButtonType::nbInsert) | bit(TDBNavButtonType::nbRefresh);
        // Bof and Eof both true is taken to mean there is no record to delete.
        if (!(atStart && atEnd))
            mask |= bit(TDBNavButtonType::nbDelete);
        mask |= editing ? bit(TDBNavButtonType::nbPost) | bit(TDBNavButtonType::nbCancel) : bit(TDBNavButtonType::nbEdit);
    }
    // Only what changed touches the widgets: a walk over every row of a big
    // table fires this for every row.
    if (mask == enabledMask_)
        return;
    enabledMask_ = mask;
    // Example: a modifiable dataset at its start, not at its end and not being edited, sets bits 2
    // to 6 and 9, a mask of 636.
    for (std::size_t i = 0; i < NavigatorButtonCount; ++i)
        buttons_[i]->setEnabled((mask >> i) & 1u);
}

void TDBNavigator::act(TDBNavButtonType type)
{
    // Looked up when the action runs, not captured at the click, so a missing or closed dataset
    // makes the action do nothing.
    TSQLQuery *dataSet = link_->DataSet();
    if (!dataSet || !dataSet->Active())
        return;
    switch (type) {
    case TDBNavButtonType::nbFirst: dataSet->First(); break;
    case TDBNavButtonType::nbPrior: dataSet->Prior(); break;
    case TDBNavButtonType::nbNext: dataSet->Next(); break;
    case TDBNavButtonType::nbLast: dataSet->Last(); break;
    case TDBNavButtonType::nbInsert: dataSet->Insert(); break;
    case TDBNavButtonType::nbDelete:
        if (confirm_(QStringLiteral("Confirmation"), QStringLiteral("Delete record?")))
            dataSet->Delete();
        break;
    case TDBNavButtonType::nbEdit: dataSet->Edit(); break;
    case TDBNavButtonType::nbPost: dataSet->Post(); break;
    case TDBNavButtonType::nbCancel: dataSet->Cancel(); break;
    case TDBNavButtonType::nbRefresh: dataSet->Refresh(); break;
    }
}

} // namespace kelmora
