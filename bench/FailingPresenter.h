#pragma once

#include "ErrorPresenter.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

// Nothing may fail while a benchmark measures: say what did and stop.
class FailingPresenter final : public kelmora::ErrorPresenter {
public:
    kelmora::ErrorChoice present(const QString &, const QString &text) override
    {
        std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
        std::exit(1);
    }
};

} // namespace bench
