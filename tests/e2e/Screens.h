#pragma once
// The program's screens as a user sees them, for the tests to compare with.
#include <string>
#include <vector>

namespace E2e {

inline const std::string PauseText = "Press any key to continue";

// Rows 1 to 9; the cursor then waits at column 1 of row 10.
inline std::vector<std::string> MenuScreen() {
  return {"Orvellan v1.0", "",           "Main menu",  "",       "1. View base",
          "2. Add records", "3. Details", "4. Booking", "0. Exit"};
}

// Rows 1 to 4 of every page of the listing; the header's last blank is
// trimmed like every row read from the screen.
inline std::vector<std::string> ListingHead() {
  return {"VORLA.DAT: Plane Information", "",
          " N | Number |     Dest     | Dist |  Time | Depart | Arrive | Price | Seat",
          std::string(76, '-')};
}

}  // namespace E2e
