// One list of the settings a form shows as they are stored, read in both
// directions. A form names each of its members with the stored value it
// stands for, once, in a function that hands every pair to `pair`; loading
// runs that list with LoadField, saving with SaveField. Values that are
// converted on the way (a unit, a range, a text made from a number) stay
// outside the list.
#pragma once

#include "base/numbertext.h"

// The stored value into the form's member.
inline constexpr auto LoadField = [](auto& member, const auto& stored) { member = stored; };
// What a member stores: itself, or the number of a number field (checked
// before the save).
template <class T> const T& StoredValue(const T& member) { return member; }
inline int StoredValue(const NumberText& member) { return member.Value(); }

// The form's member into the stored value.
inline constexpr auto SaveField = [](const auto& member, auto& stored) { stored = StoredValue(member); };
