#pragma once

namespace kelmora {

class TSQLQuery;

// Binds the table dataset to the data-aware controls.
class TDataSource {
public:
    TSQLQuery *DataSet = nullptr;
};

} // namespace kelmora
