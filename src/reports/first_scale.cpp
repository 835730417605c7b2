#include "reports/first_scale.h"

#include "link/dispatch.h"
#include "link/result_codes.h"
#include "link/tcpclient.h"

namespace veldra {

int requestFirstScale(const std::string& ip, const std::string& message, const std::string& type,
                      std::string& reply) {
    tcpclient client;
    const int code = runScaleTask([&client, &message, &reply, &ip, &type] {
        return client.request(message, reply, ip.c_str(), type);
    });
    if (code != link::kOk) reply.clear();
    return code;
}

}  // namespace veldra
