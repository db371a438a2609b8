#pragma once

namespace Base {

// Menu choice 1: the base as a paged table.
void ViewBase();

}  // namespace Base
