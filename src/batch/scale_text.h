#pragma once
// The scale a batch is asked for as text: "auto", or a percentage as the
// percentage box takes it.
#include <QString>
#include <cstdint>
#include <optional>

// The scale the percentage box gives for the same text: the same number
// check and the same k. None for "auto". Throws "--scale takes auto or a
// percentage from 0 to 100, ...".
std::optional<std::uint8_t> batch_scale_of_text(const QString &text);
