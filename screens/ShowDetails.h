#pragma once

namespace Base {

// Menu choice 3: one plane by its number.
void ShowDetails();

}  // namespace Base
