/*
 * Keeps datasets, data sources and control links bound to each other through plain pointers that
 * own nothing. Each setter leaves the old partner before joining the new one, and the destructors
 * unbind, so both sides of a binding stay in step. Events go from the dataset through Notify to
 * the links.
 */
#include "TDataSource.h"

#include "TSQLQuery.h"

#include <algorithm>

namespace kelmora {

TDataLink::~TDataLink()
{
    SetDataSource(nullptr);
}

void TDataLink::SetDataSource(TDataSource *source)
{
    // Binding again to the same source changes nothing, so the link keeps its place in the event
    // order and is never listed twice.
    if (source_ == source)
        return;
    if (source_)
        source_->removeLink(this);
    source_ = source;
    if (source_)
        source_->addLink(this);
}

TSQLQuery *TDataLink::DataSet() const noexcept
{
    return source_ ? source_->DataSet() : nullptr;
}

bool TDataLink::Active() const noexcept
{
    const TSQLQuery *dataSet = DataSet();
    return dataSet && dataSet->Active();
}

bool TDataLink::Editing() const noexcept
{
    const TSQLQuery *dataSet = DataSet();
    return dataSet && (dataSet->State() == TDataSetState::dsEdit || dataSet->State() == TDataSetState::dsInsert);
}

TDataSource::~TDataSource()
{
    SetDataSet(nullptr);
    // Walks a copy because each SetDataSource(nullptr) erases the link from links_ through
    // removeLink.
    for (TDataLink *link : std::vector<TDataLink *>(links_))
        link->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TSQLQuery *dataSet)
{
    if (dataSet_ == dataSet)
        return;
    if (dataSet_)
        dataSet_->detachDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_)
        dataSet_->attachDataSource(this);
}

void TDataSource::Edit()
{
    if (AutoEdit && dataSet_ && dataSet_->State() == TDataSetState::dsBrowse)
        dataSet_->Edit();
}

void TDataSource::Notify(TDataEvent event, const TField *field)
{
    // A copy: a link may bind or unbind while it handles the event.
    const std::vector<TDataLink *> links(links_);
    for (const bool visual : {false, true})
        for (TDataLink *link : links)
            if (link->Visual() == visual)
                link->DataEvent(event, field);
}

void TDataSource::addLink(TDataLink *link)
{
    links_.push_back(link);
}

void TDataSource::removeLink(TDataLink *link) noexcept
{
    std::erase(links_, link);
}

} // namespace kelmora
