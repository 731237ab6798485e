#pragma once

#include <QString>

namespace kelmora {

enum class ErrorChoice { Ok, Abort };

// Shows one error to the user and returns the choice. The application uses a
// modal box; tests put a recorder in its place.
class ErrorPresenter {
public:
    virtual ~ErrorPresenter() = default;
    virtual ErrorChoice present(const QString &title, const QString &text) = 0;
};

} // namespace kelmora
