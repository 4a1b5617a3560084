/*
 * Turns whatever an export's body throws into an integer result code. An ArgException also leaves
 * its argument name in a per-thread string; success and the other failures do not touch that name.
 */
#include "blecom/src/invoke.h"

#include "platform/ble/ble.h"

namespace corvane::com {

namespace {
thread_local std::string t_lastArgument;
}

const std::string& lastArgumentName() { return t_lastArgument; }

int invokeApi(const std::function<void()>& body) {
    try {
        body();
        return SUCCESS;
    } catch (const ArgException& e) {
        t_lastArgument = e.m_name;
        return ARGUMENT_ERR;
    } catch (const ExecResult& r) {
        return r.toReturnCode();
    } catch (const qx::ble::Error& e) {
        return e.code();
    } catch (int code) {
        return code;
    } catch (...) {
        return LOGIC_ERR;
    }
}

namespace stuff {

// The limit itself still passes: by default 180 is accepted and 181 refused.
void verifyArgTimeout(uint32_t seconds, uint32_t limit) {
    if (seconds > limit) throw int(ARGUMENT_ERR);
}

void verifyArg(bool condition, const ArgException::Maker& maker) {
    if (!condition) throw maker();
}

}  // namespace stuff
}  // namespace corvane::com
