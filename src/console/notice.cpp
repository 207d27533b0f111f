/*
 * Appends a fixed notice to the console, line by line between two green rules, so listeners get
 * one event for each line.
 */
#include "console/notice.h"

namespace vantrel::console {

void ShowNotice(ConsoleLog& console) {
  static constexpr char kRule[] =
      "================================================================\r\n";
  console.Append(kRule, kGreen);
  console.Append("NOTICE:\r\n", kRed, true);
  // The six yellow lines from here on share one format, so the console keeps them as a single run
  // when no other text comes between.
  console.Append("(1)Must close the main test program.\r\n", kYellow);
  console.Append("(2)After successes upgraded must close this app and re-plug USB cable.\r\n",
                 kYellow);
  console.Append("(3)NO NOT re-upgrade firmware.\r\n", kYellow);
  console.Append("(4)When the program prompts the need to enter the application mode,\r\n",
                 kYellow);
  console.Append(
      "   and the title bar tips is boot loader mode, and the software that re-plug\r\n",
      kYellow);
  console.Append("   USB cable suggested,in this case please re-plug in the USB device.\r\n",
                 kYellow);
  console.Append(kRule, kGreen);
  console.Append("\r\n", kYellowGreen, true);
}

}  // namespace vantrel::console
