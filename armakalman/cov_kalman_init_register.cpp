#include "cov_kalman_init_host.h"
#include "embedded_host.h"

namespace armakalman {

void registerCovKalmanInit() {
    mexhost::registerFunction("covKalmanInit", covKalmanInitFunction);
}

}  // namespace armakalman
