"""The version document the update check reads: GET /version answers state["version"]."""


def initial_state(state):
    state["version"] = {"schemaVersion": 1, "linuxVersion": "0.1.0"}


def register(router, standin):
    def version(request):
        with standin.lock:
            document = standin.state.get("version")
        return standin.Response(200, document)

    router.add("GET", r"/version", version)
