#pragma once

// Told on the update worker thread when a run of the update engine has ended, successfully
// or not. Listeners that touch components take the message-manager lock themselves.
class CSpiUpdateListener
{
public:
    virtual void OnSpiUpdateStateChanged() {}

protected:
    // Listeners are never deleted through this interface.
    ~CSpiUpdateListener() = default;
};
