#pragma once

#include <vector>

namespace kelmora {

class TSQLQuery;
class TField;

// What a dataset tells the controls bound to it.
enum class TDataEvent {
    deUpdateState,    // opened, closed, or between browsing and editing
    deDataSetChange,  // the rows changed (open, post, cancel, delete, refresh)
    deDataSetScroll,  // the current record moved
    deRecordChange,   // the current record's values changed (an edit began)
    deFieldChange,    // one field's value was written
    deUpdateRecord,   // put pending input into the record now
};

class TDataSource;

// A control's connection to a data source. Links hear events synchronously,
// inside the dataset operation that caused them.
class TDataLink {
public:
    virtual ~TDataLink();
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;

    // Visual links hear every event after the non-visual ones.
    explicit TDataLink(bool visual) : visual_(visual) {}
    bool Visual() const noexcept { return visual_; }

    void SetDataSource(TDataSource *source);
    TDataSource *DataSource() const noexcept { return source_; }
    TSQLQuery *DataSet() const noexcept;
    bool Active() const noexcept;
    bool Editing() const noexcept;

    virtual void DataEvent(TDataEvent event, const TField *field) = 0;

private:
    bool visual_;
    TDataSource *source_ = nullptr;
};

// Binds a dataset to its controls' links.
class TDataSource {
public:
    TDataSource() = default;
    TDataSource(const TDataSource &) = delete;
    TDataSource &operator=(const TDataSource &) = delete;
    ~TDataSource();

    bool AutoEdit = true;

    void SetDataSet(TSQLQuery *dataSet);
    TSQLQuery *DataSet() const noexcept { return dataSet_; }
    // Puts the dataset into edit state if it is browsing (and AutoEdit is on).
    void Edit();

    // Called by the dataset; non-visual links first, each group in binding order.
    void Notify(TDataEvent event, const TField *field);

private:
    friend class TDataLink;
    void addLink(TDataLink *link);
    void removeLink(TDataLink *link) noexcept;

    TSQLQuery *dataSet_ = nullptr;
    std::vector<TDataLink *> links_;
};

} // namespace kelmora
