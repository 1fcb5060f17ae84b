"""The public service configuration: GET /configuration, no credentials.

State: "configuration", the document served (also carried by the balance of routes_usage). Tests
replace it through POST /__standin/state {"configuration": {...}}.
"""

import copy


def initial_state(state):
    state["configuration"] = {
        "schemaVersion": 1,
        "monthlyFreeAllowanceMilliseconds": 3600000,
        "products": [
            {"id": "credit_60m_jpy", "label": "60分購入", "milliseconds": 3600000, "totalJPY": 330, "currency": "JPY"},
            {"id": "credit_10h_jpy", "label": "10時間購入", "milliseconds": 36000000, "totalJPY": 2200,
             "currency": "JPY"},
            {"id": "credit_30h_jpy", "label": "30時間購入", "milliseconds": 108000000, "totalJPY": 5940,
             "currency": "JPY"},
        ],
    }


def register(router, standin):
    def configuration(request):
        with standin.lock:
            document = copy.deepcopy(standin.state.get("configuration"))
        if document is None:
            return standin.error(404, "NOT_FOUND", "設定がありません。")
        return standin.Response(200, document)

    router.add("GET", r"/configuration", configuration)
