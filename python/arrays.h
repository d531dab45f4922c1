#pragma once
// numpy arrays as the program's pictures and back: a picture's array is
// (height, width) for mono samples and (height, width, 3) for colour ones,
// red, green, blue, of uint8, uint16 or float32. An array whose rows each
// hold their samples one after the other (any row stride, a crop of a
// larger array included) is used in place; any other view is copied first.
#include "imaging/picture.h"

#include <QString>
#include <pybind11/numpy.h>

namespace py = pybind11;

// A picture over an array's samples, and the array that holds them (the
// one given, or its contiguous copy), to be kept while the picture is used.
struct ArrayPicture {
    Picture picture;
    py::array held;
};

// `role` names the array in messages ("the dark frame"). Throws the
// program's QuarnelError for samples, shapes and empty arrays it cannot use.
ArrayPicture picture_of_array(const py::handle &object, const QString &role);

// The same for an array to be written in place: never copied; refused
// when it is read-only, its rows are not in one piece, or it is not of
// `kind`'s shape and samples.
ArrayPicture writable_picture_of_array(const py::handle &object, const QString &role, const Picture &kind);

// A new C-ordered array of the picture's kind and shape, and the picture
// over it.
ArrayPicture new_array_like(const Picture &kind);

// Throws "The array ROLE shares memory with OTHER ..." when the two arrays'
// memory overlaps.
void check_apart(const py::array &written, const QString &role, const py::array &read, const QString &other);
// Whether both arrays are the same view of the same memory.
bool same_view(const py::array &first, const py::array &second);

// The picture's samples as an array: a mono picture's own samples without a
// copy, a colour picture's in red, green, blue order.
py::array array_of_picture(Picture picture);

// A picture of the array's samples for a file: its own kind of samples and
// channels, colour in the program's order. Throws as picture_of_array().
ArrayPicture picture_for_file(const py::handle &object);

// "16-bit mono 100 x 80", as messages name pictures.
QString kind_text(const Picture &picture);
