#pragma once

namespace App {

// The menu loop; returns never: the program ends from within.
[[noreturn]] void MainMenu();

}  // namespace App
