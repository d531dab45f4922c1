#pragma once
// A picture's header cards as a Python dict and back: {keyword: value},
// the value a str, int, float or bool as the card holds it (None for a card
// without one), HISTORY and COMMENT as lists of their texts. The cards that
// describe the data's layout (BITPIX, NAXIS, ...) are the file's writer's
// business: the reader leaves them out and a dict's are passed over.
#include "imaging/picture.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

py::dict header_of_cards(const QStringList &cards);

// The cards of a dict, for a picture's origin. Throws the program's
// QuarnelError for a keyword or a value a card cannot hold.
QStringList cards_of_header(const py::handle &header);
