#include "ui/inter_process.h"

bool CUIInterProcess::Init(const char* name, const char* serverRelPath) {
    ready_ = false;
    if (!name) return false;
    client_ = std::make_unique<CUIManagementClient>();
    vdClient_ = std::make_unique<CUIManagementClient>();
    ready_ = client_->InitA(false, name, serverRelPath) && vdClient_->InitA(true, name, serverRelPath);
    return client_->OpenManagementChannel() || client_->StartServer();
}
