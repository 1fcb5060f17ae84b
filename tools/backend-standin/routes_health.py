"""A health check so that scripts can wait for the stand-in."""


def register(router, standin):
    router.add("GET", r"/__health", lambda request: standin.Response(200, {"ok": True}))
