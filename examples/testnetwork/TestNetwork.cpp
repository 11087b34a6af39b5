// qor_test_network: the simulated ad network on loopback, for running an app of your own against
// it by hand. It serves the container for any write key, with one unit of each format whose demand
// always fills, the trackers, markup and images, the collection endpoint and the IP echo. It
// prints one "export QOR_...=..." line per deployment variable an app needs (the CA file to trust
// included), then "ready", and serves until SIGINT or SIGTERM; then it prints what the apps sent
// and exits 0.
//
//   terminal 1:  build-example/app/qor_test_network | tee -i test-network.txt
//   terminal 2:  eval "$(grep '^export ' test-network.txt)" && build-example/app/qor_quickstart

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <string>

#include "testing/FillingAdNetwork.h"

int main() {
    // The two signals are taken by sigwait below, never by a handler: blocked before the servers'
    // threads start, so every thread inherits the mask and none of them is interrupted.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) {
        std::cerr << "qor_test_network: cannot block SIGINT and SIGTERM\n";
        return 1;
    }

    qor::testing::FillingAdNetwork network;
    for (const auto& line : network.exportLines()) std::cout << line << "\n";
    std::string units;
    for (const auto& unit : qor::testing::FillingAdNetwork::units()) {
        units += (units.empty() ? "" : ", ") + std::to_string(unit.id) + " " + unit.format;
    }
    std::cout << "# the container for any write key; its units, each always filled: " << units << "\nready"
              << std::endl;

    int received = 0;
    while (sigwait(&stop, &received) != 0) {
    }
    std::cout << "\nqor_test_network stopped by " << (received == SIGINT ? "SIGINT" : "SIGTERM")
              << ". What the apps sent:\n";
    for (const auto& line : network.summary()) std::cout << "   " << line << "\n";
    std::cout << std::flush;
    return 0;
}
