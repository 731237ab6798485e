#pragma once

#include "TDataSource.h"

#include <QWidget>

namespace kelmora {

// Keeps a control enabled exactly while the dataset of its data source is open.
class DataSetActiveLink final : public TDataLink {
public:
    explicit DataSetActiveLink(QWidget &control) : TDataLink(true), control_(control) {}

    void DataEvent(TDataEvent event, const TField *) override
    {
        if (event == TDataEvent::deUpdateState)
            control_.setEnabled(Active());
    }

private:
    QWidget &control_;
};

} // namespace kelmora
