#pragma once

#include "platform/Dialog.h"

#include <functional>
#include <memory>

// Builds the tab pages; the program supplies one factory per page, in tab order.
struct TabPages {
    using Factory = std::function<std::unique_ptr<platform::Dialog>()>;
    Factory reading;       // template 129
    Factory data;          // template 135
    Factory states;        // template 143
    Factory archive;       // template 152
    Factory errorRegister; // template 164, only with REGISTER=TRUE
    Factory configuration; // template 138
};
