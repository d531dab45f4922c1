#pragma once
// Masters as stacking programs write them: 32-bit float, sometimes
// normalised to 0..1, paired with the integer samples of a camera's lights.
// The pair is computed by the float rule (dark_kernel.h) on the light's
// samples taken as float, with a normalised master read in ADU first.
#include "imaging/picture.h"

// Whether a master (a dark or bias frame) of float samples pairs with a
// light of 8- or 16-bit samples of as many channels by the float rule.
bool pairs_by_float_rule(const Picture &master, const Picture &light);

// A light's full scale in ADU: 255 for 8-bit samples, 65535 for 16-bit ones.
float integer_full_scale(SampleType integer_type);

// Whether a float master's samples are a share of the light's full scale:
// every finite sample within 0..1, at least one of them, unless the master's
// cards say BUNIT = 'ADU' (its unit, which then overrides the guess).
bool reads_as_normalised(const Picture &master);

// The picture's samples as float, its origin kept. Throws "Out of memory".
Picture taken_as_float(const Picture &picture);

// A float picture's samples times the factor, its origin kept. Throws "Out
// of memory".
Picture times(const Picture &picture, float factor);
