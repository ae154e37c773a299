/*
 * Pins the exact message text of the three SMF export failures, so a changed prefix or wording
 * fails here.
 */
#include "midi_core/files/write/smf_export_error.hpp"

#include <gtest/gtest.h>

namespace smf_export_error_test {

using midi_core::SmfExportError;

TEST(SmfExportError, MessagesNameTheFailure) {
    EXPECT_EQ(SmfExportError::invalid("tempo or PPQ outside SMF bounds").message(),
              "invalid SMF export: tempo or PPQ outside SMF bounds");
    // The size failure takes no detail, so its message is fixed.
    EXPECT_EQ(SmfExportError::size_bounds().message(),
              "SMF export exceeds its supported size bounds");
    EXPECT_EQ(SmfExportError::encoding("track too long").message(),
              "SMF encoding failed: track too long");
}

} // namespace smf_export_error_test
