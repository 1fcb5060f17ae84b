#pragma once

#include "views/toolkit/PhosphorIcon.h"

#include <QPushButton>

#include <optional>

namespace voxlane {

// A button drawn as a link: flat, in the palette's link colour, with an optional icon before the
// title; its accessible name is the title.
class LinkButton : public QPushButton
{
    Q_OBJECT

public:
    explicit LinkButton(const QString &title, std::optional<PhosphorIconDescriptor> icon = std::nullopt,
                        QWidget *parent = nullptr);
};

} // namespace voxlane
