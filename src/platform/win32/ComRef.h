// Owns one reference to a COM interface and releases it on every way out.
#pragma once

namespace qm::platform {

template <typename Interface> class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (p_)
            p_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    Interface* operator->() const { return p_; }
    Interface* Get() const { return p_; }
    // For the calls that hand out a new reference.
    Interface** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }

private:
    Interface* p_ = nullptr;
};

} // namespace qm::platform
