#pragma once

#include "ErrorPresenter.h"

#include <QStringList>

#include <functional>

// Stands in for the modal error box: records what would be shown and gives
// a scripted answer. `during` runs while the "box" is open.
class RecordingPresenter final : public kelmora::ErrorPresenter {
public:
    kelmora::ErrorChoice present(const QString &title, const QString &text) override
    {
        titles << title;
        texts << text;
        if (during)
            during();
        return answer;
    }

    QStringList titles;
    QStringList texts;
    kelmora::ErrorChoice answer = kelmora::ErrorChoice::Ok;
    std::function<void()> during;
};
