#include "app/VendorStep.h"

namespace app {

// Until the vendor page is read at start, the start-up goes straight on to the reveal.
VendorStepOutcome RunVendorStep(FrmLogo&, FrmMain&) {
    return VendorStepOutcome::Continue;
}

}  // namespace app
