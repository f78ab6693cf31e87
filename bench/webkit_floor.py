#!/usr/bin/python3
# WebKitGTK with nothing of ours in it: N transparent, undecorated windows,
# each a web view set up as the shell sets up a pet view (shared web process,
# compositing always on, damage-based compositing, the same cache model and
# rendering variables), showing either nothing or one animated picture that
# stands still. What this costs is the least any page in such a view can cost.
#   FLOOR_VIEWS=4 FLOOR_SIZE=1920x1560 FLOOR_PICTURE=path.webp webkit_floor.py
import os
import sys

# The shell sets these before GTK starts, unless the user has set them.
os.environ.setdefault('WEBKIT_SKIA_ENABLE_CPU_RENDERING', '1')
os.environ.setdefault('LP_NUM_THREADS', '0')
os.environ.setdefault('WEBKIT_GST_DISABLE_GL_SINK', '1')

import gi  # noqa: E402
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import Gdk, Gtk, WebKit2  # noqa: E402


def page(picture, width_px):
    body = ''
    if picture:
        body = f'<img src="{os.path.basename(picture)}" style="position:absolute;left:40px;bottom:40px;width:{width_px}px">'
    return f'<!doctype html><html><body style="margin:0;background:transparent">{body}</body></html>'


def enable_feature(settings, identifier):
    features = WebKit2.Settings.get_all_features()
    for i in range(features.get_length()):
        f = features.get(i)
        if f.get_identifier() == identifier:
            settings.set_feature_enabled(f, True)


def main():
    views = int(os.environ.get('FLOOR_VIEWS', '4'))
    width, height = (int(v) for v in os.environ.get('FLOOR_SIZE', '1920x1560').split('x'))
    picture = os.environ.get('FLOOR_PICTURE', '')
    base = 'file://' + (os.path.dirname(os.path.abspath(picture)) if picture else '/') + '/'
    html = page(picture, int(os.environ.get('FLOOR_PICTURE_WIDTH', '288')))

    ctx = WebKit2.WebContext.get_default()
    ctx.set_cache_model(WebKit2.CacheModel.DOCUMENT_BROWSER)
    first = None
    for _ in range(views):
        win = Gtk.Window()
        win.set_decorated(False)
        win.set_app_paintable(True)
        visual = win.get_screen().get_rgba_visual()
        if visual:
            win.set_visual(visual)
        view = WebKit2.WebView(related_view=first) if first else WebKit2.WebView(web_context=ctx)
        first = first or view
        settings = view.get_settings()
        settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.ALWAYS)
        enable_feature(settings, 'UseDamagingInformationForCompositing')
        view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
        view.set_size_request(width, height)
        view.load_html(html, base)
        win.add(view)
        win.move(0, 0)
        win.show_all()
    Gtk.main()


if __name__ == '__main__':
    sys.exit(main())
