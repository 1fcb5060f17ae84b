// The token provider handed to a usage-time settlement.
#pragma once

#include "AccountFlowError.h"
#include "MainViewModel.h"
#include "backend/CreditService.h"

#include <QPointer>

namespace voxlane {

// Asks the view model for a current token of the signed-in account just before the settlement is
// sent (and again when it is resent); a view model that is gone gives an invalid-response failure.
inline CreditService::AccessTokenProvider creditAccessTokenProvider(QPointer<MainViewModel> viewModel)
{
    return [viewModel](CreditService::Callback<QString> deliver) {
        if (!viewModel)
            return deliver(CreditServiceError::invalidResponse());
        viewModel->validAccessToken([deliver](AccountFlowResult<QString> token) {
            if (token.ok())
                return deliver(token.value());
            deliver(creditFailure(token));
        });
    };
}

} // namespace voxlane
