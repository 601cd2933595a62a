# The reference documentation of what the compiled engine defines
# (binding/*.cpp), written for RDoc: `gem install` turns it into the pages
# `ri` shows, and editors read it for their hints. Ruby never loads this
# file (the return below stops a stray require). Made from docs/API.md by
# scripts/generate_reference.rb: change API.md, then run
# `ruby -Ilib scripts/generate_reference.rb`. test/ruby/test_api_reference.rb
# holds this file, API.md and sig/kelvane.rbs against the names the engine
# registers.
return

##
# A shape in the scene: its position, colour, animations and physics. See docs/API.md.
class Shape
  ##
  # :method: apply_force
  # :call-seq:
  #   shape.apply_force(fx, fy, fz, duration) -> animation id
  #
  # Pushes the shape with the force (fx, fy, fz) for +duration+ seconds; its
  # acceleration is the force times its inverse mass (1 for rectangles and
  # circles). Shapes without mass do not move under a force. With a zero force
  # and a negative duration it adds nothing but keeps the shape among the
  # animated shapes for ever, so that its velocity moves it and it is an obstacle
  # in collisions.
  #
  # More in docs/API.md, under "Shape#apply_force".

  ##
  # :method: clear_vel!
  # :call-seq:
  #   shape.clear_vel! -> nil
  #
  # Sets the velocity to (0, 0, 0).
  #
  # More in docs/API.md, under "Shape#clear_vel!".

  ##
  # :method: collide=
  # :call-seq:
  #   shape.collide = value -> nil
  #
  # +true+ makes the shape take part in box collisions; every other value (false,
  # nil, 1, ...) takes it out. Off by default. Only rectangles, squares and sprites use
  # the flag; see Collisions.
  #
  # More in docs/API.md, under "Shape#collide=".

  ##
  # :method: collision_shape
  # :call-seq:
  #   shape.collision_shape -> :box, :circle or :rotated
  #
  # What the collision tests and the queries (+Shape#touching+ below,
  # Kelvane.shapes_at) take the shape for:
  #
  # - +:box+ (the default): its unrotated box, as above; a circle shape is its
  #   circle in queries.
  # - +:circle+: a circle shape's own circle (radius: its radius); for a
  #   rectangle, square, sprite or text, the circle inside its box (centred in the
  #   box, diameter: the shorter side). A round coin drawn on a square sprite is
  #   picked up by its circle, not by the corners of its box.
  # - +:rotated+: the box as turned by the shape's +rotate+ animation about its
  #   position (the lower-left corner), tested by separating axes. A circle shape
  #   stays its circle.
  #
  # More in docs/API.md, under "Shape#collision_shape=, Shape#collision_shape".

  ##
  # :method: collision_shape=
  # :call-seq:
  #   shape.collision_shape = :circle -> :circle
  #
  # What the collision tests and the queries (+Shape#touching+ below,
  # Kelvane.shapes_at) take the shape for:
  #
  # - +:box+ (the default): its unrotated box, as above; a circle shape is its
  #   circle in queries.
  # - +:circle+: a circle shape's own circle (radius: its radius); for a
  #   rectangle, square, sprite or text, the circle inside its box (centred in the
  #   box, diameter: the shorter side). A round coin drawn on a square sprite is
  #   picked up by its circle, not by the corners of its box.
  # - +:rotated+: the box as turned by the shape's +rotate+ animation about its
  #   position (the lower-left corner), tested by separating axes. A circle shape
  #   stays its circle.
  #
  # More in docs/API.md, under "Shape#collision_shape=, Shape#collision_shape".

  ##
  # :method: color
  # :call-seq:
  #   shape.color(r, g, b, a = 1.0) -> self
  #
  # Sets every vertex to the same colour, as +color_i+ does for one. On a shape
  # without vertices it does nothing. Raises Ruby's TypeError and ArgumentError
  # (three or four arguments).
  #
  # More in docs/API.md, under "Shape#color".

  ##
  # :method: color_i
  # :call-seq:
  #   shape.color_i(index, r, g, b, a = 1.0) -> self
  #
  # Sets the colour of one vertex. Components run from 0 to 1; values outside are
  # clamped (a NaN counts as 0) and each is stored as a byte, truncated
  # (+0.5+ → 127). The colours of a face are blended between its vertices. With
  # the default blending, +a+ below 1 makes the shape translucent.
  #
  # More in docs/API.md, under "Shape#color_i".

  ##
  # :method: dst_blend=
  # :call-seq:
  #   shape.dst_blend = factor -> true
  #
  # Set the source and destination blend factors the shape is drawn with, one of
  # the blend constants (+Kelvane::ONE+, +Kelvane::SRC_ALPHA+, ...). The pair is
  # used only when both are set to nonzero factors; otherwise the shape blends
  # with +SRC_ALPHA+, +ONE_MINUS_SRC_ALPHA+ (ordinary transparency by alpha), so
  # +ZERO+ counts as "not set". For example additive blending, which makes
  # overlapping shapes brighter:
  #
  #   glow.src_blend = Kelvane::SRC_ALPHA
  #   glow.dst_blend = Kelvane::ONE
  #
  # More in docs/API.md, under "Shape#src_blend=, Shape#dst_blend=".

  ##
  # :method: gravity
  # :call-seq:
  #   shape.gravity(gx, gy, gz, mass, duration) -> animation id
  #
  # Accelerates the shape by (gx, gy, gz) units per second² for +duration+
  # seconds, whatever its mass: <tt>ball.gravity(0, -500, 0, 1, -1)</tt> makes it fall
  # for ever. It also gives the shape the mass +mass+: its inverse mass becomes
  # <tt>1 / mass + 0.00001</tt> and stays so after the animation, which matters for
  # later +apply_force+ calls.
  #
  # More in docs/API.md, under "Shape#gravity".

  ##
  # :method: hide
  # :call-seq:
  #   shape.hide -> nil
  #
  # Stops drawing the shape and its label. A hidden shape still moves, collides
  # and receives events.
  #
  # More in docs/API.md, under "Shape#hide".

  ##
  # :method: layer
  # :call-seq:
  #   shape.layer -> Integer (0 by default)
  #
  # The layer the shape is drawn in: shapes of a higher layer cover those of a
  # lower one whatever their creation order; within a layer creation order holds
  # (see Draw order). Works on every shape, sprites and
  # text included; copies keep it. It takes effect at the next frame and changes
  # nothing else: collisions and animations ignore it. Raises TypeError <tt>"layer must be an Integer, not CLASS"</tt> for anything but an Integer, RangeError for
  # one beyond 32 bits, FrozenError on a frozen shape.
  #
  # More in docs/API.md, under "Shape#layer=, Shape#layer".

  ##
  # :method: layer=
  # :call-seq:
  #   shape.layer = n -> n
  #
  # The layer the shape is drawn in: shapes of a higher layer cover those of a
  # lower one whatever their creation order; within a layer creation order holds
  # (see Draw order). Works on every shape, sprites and
  # text included; copies keep it. It takes effect at the next frame and changes
  # nothing else: collisions and animations ignore it. Raises TypeError <tt>"layer must be an Integer, not CLASS"</tt> for anything but an Integer, RangeError for
  # one beyond 32 bits, FrozenError on a frozen shape.
  #
  # More in docs/API.md, under "Shape#layer=, Shape#layer".

  ##
  # :method: move
  # :call-seq:
  #   shape.move(vector, duration) -> animation id
  #
  # Moves the shape by +vector+ ([dx, dy] or [dx, dy, dz]) over +duration+
  # seconds, at constant velocity: the shape's velocity becomes <tt>vector / duration</tt> and stays so while the animation runs. With a duration of 0 the
  # shape jumps by +vector+ at the next tick. With a negative duration the
  # velocity is +vector+ itself (units per second) for ever, which makes an
  # endless constant motion: <tt>ball.move([120, 0], -1)</tt>.
  #
  # More in docs/API.md, under "Shape#move".

  ##
  # :method: move_circle
  # :call-seq:
  #   shape.move_circle(center, radius, angle, period, duration) -> animation id
  #
  # Moves the shape's position around the circle of +radius+ about +center+
  # ([x, y]), starting at +angle+ (radians, 0 is to the right of the centre),
  # taking +period+ seconds per turn (one turn being 6.29 radians), for
  # +duration+ seconds. The shape's z is set to 0 at every step. A circle shape
  # moved this way has its centre on the path; a rectangle its lower-left corner.
  #
  # More in docs/API.md, under "Shape#move_circle".

  ##
  # :method: move_to
  # :call-seq:
  #   shape.move_to(position, duration) -> animation id
  #
  # Moves the shape to +position+ ([x, y] or [x, y, z]; z is 0 when not given)
  # over +duration+ seconds. Each tick it aims anew at the velocity that covers
  # the remaining distance in the remaining time, so it arrives even when
  # something else pushes it. A duration of 0 puts the shape there at the next
  # tick.
  #
  # More in docs/API.md, under "Shape#move_to".

  ##
  # :method: normal
  # :call-seq:
  #   shape.normal(index, x, y, z) -> self
  #
  # Sets the normal of vertex +index+, used only when lighting is on (see
  # +Kelvane.lighting=+). Normals start as (0, 0, 0).
  # Raises as +vertex+.
  #
  # More in docs/API.md, under "Shape#normal".

  ##
  # :method: overlaps?
  # :call-seq:
  #   shape.overlaps?(other) -> true or false
  #
  # The shown shapes the shape's area overlaps now (itself left out, topmost
  # first), and whether it overlaps +other+, by the same areas and from the same
  # copy of the last tick as +Kelvane.shapes_at+. A hidden shape touches nothing.
  # Both raise RuntimeError on a removed shape, and +overlaps?+ Ruby's TypeError
  # when +other+ is not a shape.
  #
  # More in docs/API.md, under "Shape#touching, Shape#overlaps?".

  ##
  # :method: pendulum
  # :call-seq:
  #   shape.pendulum(x, y, p3, p4, p5, p6, duration) -> animation id
  #
  # Pulls the shape towards the anchor point (x, y) like an undamped spring: its
  # acceleration is the offset from the shape to the anchor. A shape released at
  # rest swings through the anchor to the other side and back, one full swing
  # every 2π seconds (about 6.3 s), whatever its distance and mass. A shape with
  # a velocity across the pull goes round the anchor on an ellipse. z is not
  # touched. +p3+, +p5+ and +p6+ must be numbers but have no effect; +p4+ is not
  # looked at.
  #
  # More in docs/API.md, under "Shape#pendulum".

  ##
  # :method: pos=
  # :call-seq:
  #   shape.pos = [x, y, z] -> true or false
  #
  # Sets the position from an array: its first elements, up to three. Components
  # the array does not reach keep their values (<tt>pos = [1, 2]</tt> keeps z); elements
  # beyond the third are ignored. A value that is not an array changes nothing and
  # the method returns false. Each component is stored as soon as it is converted,
  # so a non-number in the array raises Ruby's TypeError after the components
  # before it were set.
  #
  # More in docs/API.md, under "Shape#pos=".

  ##
  # :method: pos_x
  # :call-seq:
  #   shape.pos_x -> Float
  #
  # One component of the shape's position.
  #
  # More in docs/API.md, under "Shape#pos_x, Shape#pos_y, Shape#pos_z".

  ##
  # :method: pos_x=
  # :call-seq:
  #   shape.pos_x = value -> nil
  #
  # Sets one component of the position. For a shape that animations move, the
  # physics goes on from the new value (a write that lands in the middle of a
  # physics step may be overwritten by it). Raises Ruby's TypeError for a
  # non-number.
  #
  # More in docs/API.md, under "Shape#pos_x=, Shape#pos_y=, Shape#pos_z=".

  ##
  # :method: pos_y
  # :call-seq:
  #   shape.pos_y -> Float
  #
  # One component of the shape's position.
  #
  # More in docs/API.md, under "Shape#pos_x, Shape#pos_y, Shape#pos_z".

  ##
  # :method: pos_y=
  # :call-seq:
  #   shape.pos_y = value -> nil
  #
  # Sets one component of the position. For a shape that animations move, the
  # physics goes on from the new value (a write that lands in the middle of a
  # physics step may be overwritten by it). Raises Ruby's TypeError for a
  # non-number.
  #
  # More in docs/API.md, under "Shape#pos_x=, Shape#pos_y=, Shape#pos_z=".

  ##
  # :method: pos_z
  # :call-seq:
  #   shape.pos_z -> Float
  #
  # One component of the shape's position.
  #
  # More in docs/API.md, under "Shape#pos_x, Shape#pos_y, Shape#pos_z".

  ##
  # :method: pos_z=
  # :call-seq:
  #   shape.pos_z = value -> nil
  #
  # Sets one component of the position. For a shape that animations move, the
  # physics goes on from the new value (a write that lands in the middle of a
  # physics step may be overwritten by it). Raises Ruby's TypeError for a
  # non-number.
  #
  # More in docs/API.md, under "Shape#pos_x=, Shape#pos_y=, Shape#pos_z=".

  ##
  # :method: remove
  # :call-seq:
  #   shape.remove -> nil
  #
  # Takes the shape out of the scene without waiting for the garbage collector:
  # it is not drawn from the next frame on, takes part in no collision from the
  # call on (collision events naming it that are still waiting are not
  # delivered), its animations end at their next step without
  # +EVENT_ANIM_COMPLETE+, and its record is freed by the rendering thread once
  # no animation and no waiting event refers to it.
  #
  # More in docs/API.md, under "Shape#remove, Shape#removed?".

  ##
  # :method: removed?
  # :call-seq:
  #   shape.removed? -> true or false
  #
  # Takes the shape out of the scene without waiting for the garbage collector:
  # it is not drawn from the next frame on, takes part in no collision from the
  # call on (collision events naming it that are still waiting are not
  # delivered), its animations end at their next step without
  # +EVENT_ANIM_COMPLETE+, and its record is freed by the rendering thread once
  # no animation and no waiting event refers to it.
  #
  # More in docs/API.md, under "Shape#remove, Shape#removed?".

  ##
  # :method: rotate
  # :call-seq:
  #   shape.rotate(angle, duration) -> nil
  #   shape.rotate(x, y, z, duration) -> nil
  #
  # Turns the shape about its position (its lower-left corner for a rectangle,
  # its centre for a circle): by +angle+ degrees about z (anticlockwise in the
  # default view), or by +x+, +y+, +z+ degrees about each axis, spread evenly over
  # +duration+ seconds. A duration of 0 turns at once; a negative one turns by
  # that many degrees per second for ever. Returns nil; the completion event
  # still carries the animation's id. Rotation does not affect collisions, which
  # use the unrotated box unless the shape's collision shape is +:rotated+ (see
  # Shape#collision_shape=).
  #
  # More in docs/API.md, under "Shape#rotate".

  ##
  # :method: screen_space=
  # :call-seq:
  #   shape.screen_space = true -> its argument
  #
  # A screen-fixed shape is placed in window pixels, one unit a pixel with the
  # origin at the lower left as the scene's, and neither +translate+, +zoom+ nor
  # the +perspective+ projection moves it: a score or a health bar stays where
  # it is while the camera follows the player. It is drawn after the scene's
  # shapes of its layer (give it a higher layer to cover the scene's shapes of
  # higher layers too). With +Kelvane.scale_to_window+ on it scales with the
  # scene. Any true value turns it on, +false+ and +nil+ off. Raises FrozenError
  # on a frozen shape.
  #
  # More in docs/API.md, under "Shape#screen_space=, Shape#screen_space?".

  ##
  # :method: screen_space?
  # :call-seq:
  #   shape.screen_space? -> true or false (false by default)
  #
  # A screen-fixed shape is placed in window pixels, one unit a pixel with the
  # origin at the lower left as the scene's, and neither +translate+, +zoom+ nor
  # the +perspective+ projection moves it: a score or a health bar stays where
  # it is while the camera follows the player. It is drawn after the scene's
  # shapes of its layer (give it a higher layer to cover the scene's shapes of
  # higher layers too). With +Kelvane.scale_to_window+ on it scales with the
  # scene. Any true value turns it on, +false+ and +nil+ off. Raises FrozenError
  # on a frozen shape.
  #
  # More in docs/API.md, under "Shape#screen_space=, Shape#screen_space?".

  ##
  # :method: set_label
  # :call-seq:
  #   shape.set_label(dx, dy, text) -> nil
  #
  # Gives the shape a text label, drawn in white in a small (10-point) bitmap
  # font with its first line's baseline starting at the shape's position plus
  # (dx, dy). The label follows the shape's position but not its rotation. Each
  # newline starts a new line 20 units **higher** (y grows upwards), so write
  # multi-line labels bottom line first or put them below the shape. At most 255
  # characters are kept, and the text ends at a NUL character. A later call
  # replaces the text and the offset; an empty string removes the label from the
  # picture. Labels are drawn in the scene's plane z = 0, whatever the shape's z,
  # and over everything drawn before the shape; in the perspective view they show
  # only when the camera has been moved back (see
  # +Kelvane.perspective+).
  #
  # More in docs/API.md, under "Shape#set_label".

  ##
  # :method: show
  # :call-seq:
  #   shape.show -> nil
  #
  # Makes a hidden shape visible again, with its label, from the next frame.
  #
  # More in docs/API.md, under "Shape#show".

  ##
  # :method: simulate
  # :call-seq:
  #   shape.simulate(time, steps) -> 0
  #
  # Does nothing and returns 0. +steps+ must be an integer or a float and +time+ a
  # number (Ruby's TypeError otherwise). It works without a started engine.
  #
  # More in docs/API.md, under "Shape#simulate".

  ##
  # :method: src_blend=
  # :call-seq:
  #   shape.src_blend = factor -> true
  #
  # Set the source and destination blend factors the shape is drawn with, one of
  # the blend constants (+Kelvane::ONE+, +Kelvane::SRC_ALPHA+, ...). The pair is
  # used only when both are set to nonzero factors; otherwise the shape blends
  # with +SRC_ALPHA+, +ONE_MINUS_SRC_ALPHA+ (ordinary transparency by alpha), so
  # +ZERO+ counts as "not set". For example additive blending, which makes
  # overlapping shapes brighter:
  #
  #   glow.src_blend = Kelvane::SRC_ALPHA
  #   glow.dst_blend = Kelvane::ONE
  #
  # More in docs/API.md, under "Shape#src_blend=, Shape#dst_blend=".

  ##
  # :method: stop
  # :call-seq:
  #   shape.stop -> nil
  #
  # Ends every animation started for the shape so far, at its next step and
  # without +EVENT_ANIM_COMPLETE+, as +cancel_animation+ does for one.
  # Animations started after the call run normally, so a game can stop a shape
  # and send it the other way at once:
  #
  #   enemy.stop
  #   enemy.move([-80, 0], -1)
  #
  # More in docs/API.md, under "Shape#stop".

  ##
  # :method: touching
  # :call-seq:
  #   shape.touching -> Array of shapes
  #
  # The shown shapes the shape's area overlaps now (itself left out, topmost
  # first), and whether it overlaps +other+, by the same areas and from the same
  # copy of the last tick as +Kelvane.shapes_at+. A hidden shape touches nothing.
  # Both raise RuntimeError on a removed shape, and +overlaps?+ Ruby's TypeError
  # when +other+ is not a shape.
  #
  # More in docs/API.md, under "Shape#touching, Shape#overlaps?".

  ##
  # :method: vel=
  # :call-seq:
  #   shape.vel = [vx, vy, vz] -> true or false
  #
  # Sets the velocity from an array, in the same way as +pos=+.
  #
  # More in docs/API.md, under "Shape#vel=".

  ##
  # :method: vel_x
  # :call-seq:
  #   shape.vel_x -> Float
  #
  # One component of the velocity, in units per second.
  #
  # More in docs/API.md, under "Shape#vel_x, Shape#vel_y, Shape#vel_z".

  ##
  # :method: vel_x=
  # :call-seq:
  #   shape.vel_x = value -> nil
  #
  # Sets one component of the velocity. A velocity moves a shape only while at
  # least one animation drives it (see Animations);
  # otherwise it is only stored. Raises Ruby's TypeError for a non-number.
  #
  # More in docs/API.md, under "Shape#vel_x=, Shape#vel_y=, Shape#vel_z=".

  ##
  # :method: vel_y
  # :call-seq:
  #   shape.vel_y -> Float
  #
  # One component of the velocity, in units per second.
  #
  # More in docs/API.md, under "Shape#vel_x, Shape#vel_y, Shape#vel_z".

  ##
  # :method: vel_y=
  # :call-seq:
  #   shape.vel_y = value -> nil
  #
  # Sets one component of the velocity. A velocity moves a shape only while at
  # least one animation drives it (see Animations);
  # otherwise it is only stored. Raises Ruby's TypeError for a non-number.
  #
  # More in docs/API.md, under "Shape#vel_x=, Shape#vel_y=, Shape#vel_z=".

  ##
  # :method: vel_z
  # :call-seq:
  #   shape.vel_z -> Float
  #
  # One component of the velocity, in units per second.
  #
  # More in docs/API.md, under "Shape#vel_x, Shape#vel_y, Shape#vel_z".

  ##
  # :method: vel_z=
  # :call-seq:
  #   shape.vel_z = value -> nil
  #
  # Sets one component of the velocity. A velocity moves a shape only while at
  # least one animation drives it (see Animations);
  # otherwise it is only stored. Raises Ruby's TypeError for a non-number.
  #
  # More in docs/API.md, under "Shape#vel_x=, Shape#vel_y=, Shape#vel_z=".

  ##
  # :method: vertex
  # :call-seq:
  #   shape.vertex(index, x, y, z) -> self
  #
  # Moves vertex +index+ (counting from 0) to (x, y, z), relative to the shape's
  # position. Returns the shape, so calls can be chained. A rectangle has 4
  # vertices, a circle 32 (the centre, then the rim), a line 2, a line strip one
  # per point and a mesh the count it was made with.
  #
  # More in docs/API.md, under "Shape#vertex".

  ##
  # :method: vertex_xyz
  # :call-seq:
  #   shape.vertex_xyz(index, [x, y, z]) -> self
  #
  # As +vertex+, with the coordinates in an array of at least three numbers.
  #
  # More in docs/API.md, under "Shape#vertex_xyz".

  ##
  # :singleton-method: circle
  # :call-seq:
  #   Shape.circle(center, radius) -> Shape
  #   Shape.circle(cx, cy, radius) -> Shape
  #
  # A filled circle, drawn as a fan of 30 segments, centred on its position
  # (cx, cy, 0). +center+ is an array whose first two elements are cx and cy;
  # further elements are ignored. A circle collides with boxes (see
  # Collisions) and has an inverse mass of 1.
  #
  # More in docs/API.md, under "Shape.circle".

  ##
  # :singleton-method: custom
  # :call-seq:
  #   Shape.custom(x, y, format, count) -> Shape
  #
  # A free-form mesh of +count+ vertices at position (x, y, 0), drawn as one of
  # the +SHAPE_FORMAT_+ primitives (points, lines, quads, triangles, a triangle
  # fan or a triangle strip; see Constants). All vertices start at
  # (0, 0, 0) and all colours start as transparent black, so the mesh shows
  # nothing until the script sets its vertices with +vertex+ and its colours with
  # +color+ or +color_i+:
  #
  #   tri = Shape.custom(100, 100, Kelvane::SHAPE_FORMAT_TRIANGLES, 3)
  #   tri.vertex(0, 0, 0, 0).vertex(1, 60, 0, 0).vertex(2, 30, 50, 0)
  #   tri.color(1, 0.5, 0)
  #
  # More in docs/API.md, under "Shape.custom".

  ##
  # :singleton-method: line
  # :call-seq:
  #   Shape.line(x1, y1, x2, y2) -> Shape
  #
  # A line from (x1, y1) to (x2, y2). As with +rect+, the numbers may come in
  # arrays (<tt>Shape.line([x1, y1], [x2, y2])</tt>) and the first four are used. Its
  # position is the lower-left corner of the two end points, so moving it moves
  # the whole line. Lines have no mass and never collide.
  #
  # More in docs/API.md, under "Shape.line".

  ##
  # :singleton-method: line_strip
  # :call-seq:
  #   Shape.line_strip(format, points) -> Shape
  #
  # A connected line through a list of points, drawn at the coordinates given
  # (its position starts at (0, 0, 0)).
  #
  # More in docs/API.md, under "Shape.line_strip".

  ##
  # :singleton-method: rect
  # :call-seq:
  #   Shape.rect(x, y, w, h) -> Shape
  #
  # A +w+ × +h+ rectangle whose lower-left corner is at (x, y): its position is
  # (x, y, 0) and its vertices are (0, 0), (w, 0), (w, h), (0, h). +rect+ and
  # +square+ are the same method. The numbers may come as separate arguments or
  # in arrays, in any grouping; the first four numbers found are used and the rest
  # is not looked at. With three numbers, the third is both width and height:
  #
  #   Shape.rect(10, 20, 30, 40)        # 30 × 40 at (10, 20)
  #   Shape.rect([10, 20], [30, 40])    # the same
  #   Shape.square(10, 20, 30)          # 30 × 30
  #   Shape.square([10, 20], 5)         # 5 × 5
  #
  # More in docs/API.md, under "Shape.rect, Shape.square".

  ##
  # :singleton-method: square
  # :call-seq:
  #   Shape.square(x, y, w, h) -> Shape
  #
  # A +w+ × +h+ rectangle whose lower-left corner is at (x, y): its position is
  # (x, y, 0) and its vertices are (0, 0), (w, 0), (w, h), (0, h). +rect+ and
  # +square+ are the same method. The numbers may come as separate arguments or
  # in arrays, in any grouping; the first four numbers found are used and the rest
  # is not looked at. With three numbers, the third is both width and height:
  #
  #   Shape.rect(10, 20, 30, 40)        # 30 × 40 at (10, 20)
  #   Shape.rect([10, 20], [30, 40])    # the same
  #   Shape.square(10, 20, 30)          # 30 × 30
  #   Shape.square([10, 20], 5)         # 5 × 5
  #
  # More in docs/API.md, under "Shape.rect, Shape.square".

  ##
  # :singleton-method: text
  # :call-seq:
  #   Shape.text(x, y, string, font = nil) -> Kelvane::Text
  #
  # A text shape showing +string+ in +font+ (the default font at
  # +Kelvane::Font::DEFAULT_SIZE+ pixels when +nil+: one font object shared by
  # all such shapes), white, with the lower-left corner of its box at (x, y).
  # Like every shape it is drawn in draw order (by layer, then creation order),
  # from the next frame on.
  # +string+ is converted as for +text=+. Needs a started engine.
  #
  # More in docs/API.md, under "Shape.text".
end

##
# A textured shape whose image holds one or more frames. See docs/API.md.
class Sprite < Shape
  ##
  # :method: filter
  # :call-seq:
  #   sprite.filter -> :linear or :nearest
  #
  # How the sprite's image is scaled: +:linear+ (smooth, the default) or
  # +:nearest+ (each image pixel a crisp square; a frame scaled by a whole
  # factor matches the image scaled by nearest neighbour exactly). The sprite's
  # own choice wins over its image's; +nil+ makes it follow its image again (a
  # +Kelvane::Image+'s filter, or for an image of its own the default filter
  # when it was loaded). +sprite.filter+ is the filter it draws with now.
  #
  # More in docs/API.md, under "Sprite#filter, Sprite#filter=".

  ##
  # :method: filter=
  # :call-seq:
  #   sprite.filter = :nearest, :linear or nil
  #
  # How the sprite's image is scaled: +:linear+ (smooth, the default) or
  # +:nearest+ (each image pixel a crisp square; a frame scaled by a whole
  # factor matches the image scaled by nearest neighbour exactly). The sprite's
  # own choice wins over its image's; +nil+ makes it follow its image again (a
  # +Kelvane::Image+'s filter, or for an image of its own the default filter
  # when it was loaded). +sprite.filter+ is the filter it draws with now.
  #
  # More in docs/API.md, under "Sprite#filter, Sprite#filter=".

  ##
  # :method: flip_x
  # :call-seq:
  #   sprite.flip_x -> true or false
  #
  # <tt>sprite.flip_x = true</tt> → mirrors the picture left to right; <tt>sprite.flip_y = true</tt> turns it upside down; +false+ (or +nil+) undoes each.
  # The getters return +true+ or +false+. The flip belongs to the
  # sprite, not to a frame: +frame=+, +next_frame+, +set_tiling+, +region=+ and +load+
  # keep it, so a walking character faces left with one call.
  #
  # More in docs/API.md, under "Sprite#flip_x, Sprite#flip_x=, Sprite#flip_y, Sprite#flip_y=".

  ##
  # :method: flip_x=
  # :call-seq:
  #   sprite.flip_x = true or false
  #
  # <tt>sprite.flip_x = true</tt> → mirrors the picture left to right; <tt>sprite.flip_y = true</tt> turns it upside down; +false+ (or +nil+) undoes each.
  # The getters return +true+ or +false+. The flip belongs to the
  # sprite, not to a frame: +frame=+, +next_frame+, +set_tiling+, +region=+ and +load+
  # keep it, so a walking character faces left with one call.
  #
  # More in docs/API.md, under "Sprite#flip_x, Sprite#flip_x=, Sprite#flip_y, Sprite#flip_y=".

  ##
  # :method: flip_y
  # :call-seq:
  #   sprite.flip_y -> true or false
  #
  # <tt>sprite.flip_x = true</tt> → mirrors the picture left to right; <tt>sprite.flip_y = true</tt> turns it upside down; +false+ (or +nil+) undoes each.
  # The getters return +true+ or +false+. The flip belongs to the
  # sprite, not to a frame: +frame=+, +next_frame+, +set_tiling+, +region=+ and +load+
  # keep it, so a walking character faces left with one call.
  #
  # More in docs/API.md, under "Sprite#flip_x, Sprite#flip_x=, Sprite#flip_y, Sprite#flip_y=".

  ##
  # :method: flip_y=
  # :call-seq:
  #   sprite.flip_y = true or false
  #
  # <tt>sprite.flip_x = true</tt> → mirrors the picture left to right; <tt>sprite.flip_y = true</tt> turns it upside down; +false+ (or +nil+) undoes each.
  # The getters return +true+ or +false+. The flip belongs to the
  # sprite, not to a frame: +frame=+, +next_frame+, +set_tiling+, +region=+ and +load+
  # keep it, so a walking character faces left with one call.
  #
  # More in docs/API.md, under "Sprite#flip_x, Sprite#flip_x=, Sprite#flip_y, Sprite#flip_y=".

  ##
  # :method: frame=
  # :call-seq:
  #   sprite.frame = n -> n
  #
  # Shows frame +n+, counted from 0. +n+ wraps around the number of frames:
  # with 8 frames, <tt>frame = 8</tt> shows frame 0, and <tt>frame = -1</tt> (read as
  # 4294967295) shows frame 7. +set_frame+ and +frame=+ are the same method. A
  # sprite that has neither an image nor a tiling has no frames yet, and frame
  # selection does nothing.
  #
  # More in docs/API.md, under "Sprite#set_frame, Sprite#frame=".

  ##
  # :method: load
  # :call-seq:
  #   sprite.load(path) -> true
  #
  # Replaces the sprite's image with the file at +path+ and resets the tiling to
  # one frame the size of the sprite (in image pixels), keeping the current frame
  # offset; a sprite made with <tt>stretch: true</tt> shows the whole new image instead. The new image shows from the next frame. +path+ may also be a
  # +Kelvane::Image+.
  #
  # More in docs/API.md, under "Sprite#load".

  ##
  # :method: next_frame
  # :call-seq:
  #   sprite.next_frame -> true
  #
  # Shows the next frame; after the last one, frame 0 again. Call it from a timer
  # to animate a sprite:
  #
  #   anim_timer = Kelvane.set_timer(0.1, -1)
  #   # in the event loop:
  #   hero.next_frame if event[0] == Kelvane::EVENT_TIMER && event[1] == anim_timer
  #
  # More in docs/API.md, under "Sprite#next_frame".

  ##
  # :method: region
  # :call-seq:
  #   sprite.region -> [x, y, w, h] or nil
  #
  # <tt>sprite.region = [x, y, w, h]</tt>: the sprite shows that rectangle
  # of its image, in image pixels with (0, 0) at the
  # image's top-left corner as image editors show it, scaled to the
  # sprite's size: frames of any size from a packed atlas. A
  # region of a shared +Kelvane::Image+ is drawn from its one texture
  # and batched like frames. +frame=+, +set_frame+, +next_frame+, +set_tiling+, +load+ and <tt>region = nil</tt> go back to the grid's frame. +sprite.region+ is the
  # rectangle as four Floats, or +nil+ while none is set. A
  # rectangle reaching past the image shows it repeated there, as a
  # frame does.
  #
  # More in docs/API.md, under "Sprite#region, Sprite#region=".

  ##
  # :method: region=
  # :call-seq:
  #   sprite.region = [x, y, w, h] or nil
  #
  # <tt>sprite.region = [x, y, w, h]</tt>: the sprite shows that rectangle
  # of its image, in image pixels with (0, 0) at the
  # image's top-left corner as image editors show it, scaled to the
  # sprite's size: frames of any size from a packed atlas. A
  # region of a shared +Kelvane::Image+ is drawn from its one texture
  # and batched like frames. +frame=+, +set_frame+, +next_frame+, +set_tiling+, +load+ and <tt>region = nil</tt> go back to the grid's frame. +sprite.region+ is the
  # rectangle as four Floats, or +nil+ while none is set. A
  # rectangle reaching past the image shows it repeated there, as a
  # frame does.
  #
  # More in docs/API.md, under "Sprite#region, Sprite#region=".

  ##
  # :method: set_frame
  # :call-seq:
  #   sprite.set_frame(n) -> true
  #
  # Shows frame +n+, counted from 0. +n+ wraps around the number of frames:
  # with 8 frames, <tt>frame = 8</tt> shows frame 0, and <tt>frame = -1</tt> (read as
  # 4294967295) shows frame 7. +set_frame+ and +frame=+ are the same method. A
  # sprite that has neither an image nor a tiling has no frames yet, and frame
  # selection does nothing.
  #
  # More in docs/API.md, under "Sprite#set_frame, Sprite#frame=".

  ##
  # :method: set_tiling
  # :call-seq:
  #   sprite.set_tiling([frame_w, frame_h], direction = Sprite::TILE_HORIZONTAL) -> true
  #
  # Cuts the image into frames of +frame_w+ × +frame_h+ pixels running in
  # +direction+ and goes back to frame 0. The number of frames is the image's
  # area divided by the frame's area, at least 1. The picture changes at the next
  # frame selection (+frame=+, +set_frame+, +next_frame+): until then the sprite
  # shows the old frame position with the new frame size.
  #
  # More in docs/API.md, under "Sprite#set_tiling".

  ##
  # :singleton-method: create
  # :call-seq:
  #   Sprite.create(pos, size, path = nil, stretch: false) -> Sprite
  #
  # A sprite of +size+ ([w, h]) with its lower-left corner at +pos+ ([x, y]),
  # showing the image file at +path+ (see Image files). Its first
  # frame is its own size in image pixels, from the image's top-left corner: a
  # sprite as large as its image shows the whole image, a smaller one a part of
  # it at 1:1, a larger one the image repeated (see
  # What a sprite shows). With <tt>stretch: true</tt> it shows the
  # whole image scaled to its size, and so does every image +load+ gives it
  # later. Without a path it is a white rectangle until +load+ gives it an
  # image. Needs a started engine. In place of the path it also takes a
  # +Kelvane::Image+ (see Class Kelvane::Image), which it
  # shows without a copy. A path is a String or anything with +to_path+, such as
  # a +Pathname+.
  #
  # More in docs/API.md, under "Sprite.create".

  # frames run along rows, top row first
  TILE_HORIZONTAL = 0

  # frames run down columns, left column first
  TILE_VERTICAL = 1
end

##
# The engine: its window, view, events, timers, input and sound switches. See docs/API.md.
module Kelvane
  ##
  # :singleton-method: audio?
  # :call-seq:
  #   Kelvane.audio? -> true or false
  #
  # Opens the audio output if it is not open yet and answers whether sound
  # reaches a device or the +KELVANE_AUDIO_WAV+ file. +false+ when sound plays
  # into silence, once writing the file has failed, and in a process made by
  # +fork+ after the output opened.
  #
  # More in docs/API.md, under "Kelvane.audio?".

  ##
  # :singleton-method: cancel_animation
  # :call-seq:
  #   Kelvane.cancel_animation(id) -> true or false
  #
  # Ends the running animation +id+ (the value +move+, +move_to+, +zoom+, ...
  # returned) at its next step. A cancelled animation posts **no**
  # +EVENT_ANIM_COMPLETE+. The shape keeps the position and velocity it has; a
  # cancelled zoom leaves the camera where it got to. +true+ when the animation was
  # running at the call (it may still take one more tick's step if the rendering
  # thread was in the middle of one); +false+ when it already ended, was
  # cancelled (by an earlier +cancel_animation+, by +Shape#stop+ or +Shape#remove+
  # on its shape, or because its shape was collected), or never existed, also
  # while the cancelled animation still waits for its last step. +rotate+ returns no id, so a rotation is ended
  # by +Shape#stop+ only.
  #
  # More in docs/API.md, under "Kelvane.cancel_animation".

  ##
  # :singleton-method: cancel_timer
  # :call-seq:
  #   Kelvane.cancel_timer(id) -> true or false
  #
  # Ends the live timer +id+ (the value +set_timer+ returned) at once: it fires no
  # more and its place among the 64 live timers is free for the next +set_timer+.
  # Firings already waiting in the event queue are still delivered. +true+ when a
  # live timer was cancelled; +false+ when no live timer has that id (it ran out,
  # was cancelled before, or never existed).
  #
  # More in docs/API.md, under "Kelvane.cancel_timer".

  ##
  # :singleton-method: clear_color
  # :call-seq:
  #   Kelvane.clear_color(r, g, b, a) -> nil
  #
  # Sets the background colour, each component from 0 to 1. Shows from the next
  # frame. The default is black.
  #
  # More in docs/API.md, under "Kelvane.clear_color".

  ##
  # :singleton-method: contact_events=
  # :call-seq:
  #   Kelvane.contact_events = true -> true
  #
  # Replaces the collision event of every tick by two events per contact:
  # <tt>[Kelvane::EVENT_CONTACT_BEGIN, mover, obstacle]</tt> in the tick in which two
  # shapes start touching, and <tt>[Kelvane::EVENT_CONTACT_END, mover, obstacle]</tt>
  # (the same two objects, in the same order) when they no longer touch, or when
  # either of them is hidden or removed (+Shape#remove+; its object is the
  # removed one, +removed?+ answers true). A box resting on a platform posts one
  # begin and, when it leaves, one end, instead of an event every tick.
  #
  # More in docs/API.md, under "Kelvane.contact_events=, Kelvane.contact_events?".

  ##
  # :singleton-method: contact_events?
  # :call-seq:
  #   Kelvane.contact_events? -> true or false
  #
  # Replaces the collision event of every tick by two events per contact:
  # <tt>[Kelvane::EVENT_CONTACT_BEGIN, mover, obstacle]</tt> in the tick in which two
  # shapes start touching, and <tt>[Kelvane::EVENT_CONTACT_END, mover, obstacle]</tt>
  # (the same two objects, in the same order) when they no longer touch, or when
  # either of them is hidden or removed (+Shape#remove+; its object is the
  # removed one, +removed?+ answers true). A box resting on a platform posts one
  # begin and, when it leaves, one end, instead of an event every tick.
  #
  # More in docs/API.md, under "Kelvane.contact_events=, Kelvane.contact_events?".

  ##
  # :singleton-method: default_filter
  # :call-seq:
  #   Kelvane.default_filter -> :linear or :nearest
  #
  # +Kelvane.default_filter+ → +:linear+ (at start) or +:nearest+; <tt>Kelvane.default_filter = :nearest</tt> makes
  # every image loaded from then on, by +Kelvane::Image.load+ or by a
  # sprite from a path, filter that way. Images and sprites loaded
  # before keep theirs. Does not need a started engine.
  #
  # More in docs/API.md, under "Kelvane.default_filter, Kelvane.default_filter=".

  ##
  # :singleton-method: default_filter=
  # :call-seq:
  #   Kelvane.default_filter = :linear or :nearest
  #
  # +Kelvane.default_filter+ → +:linear+ (at start) or +:nearest+; <tt>Kelvane.default_filter = :nearest</tt> makes
  # every image loaded from then on, by +Kelvane::Image.load+ or by a
  # sprite from a path, filter that way. Images and sprites loaded
  # before keep theirs. Does not need a started engine.
  #
  # More in docs/API.md, under "Kelvane.default_filter, Kelvane.default_filter=".

  ##
  # :singleton-method: define_plane
  # :call-seq:
  #   Kelvane.define_plane(*ignored) -> 0
  #
  # Does nothing and returns 0, with any arguments.
  #
  # More in docs/API.md, under "Kelvane.define_plane".

  ##
  # :singleton-method: draw_while_paused=
  # :call-seq:
  #   Kelvane.draw_while_paused = true -> its argument
  #
  # With it on, +Kelvane.pause+ stops only the simulation: frames go on being
  # drawn (60 a second, counted by +Kelvane.frame_count+), so shapes made, shown,
  # hidden, moved or retexted during the pause appear, while timers, animations,
  # forces and collisions stand still exactly as with it off. Any true value
  # turns it on; it may be set at any time, also before +start+ and during a
  # pause. See the pause menu under Kelvane.pause.
  #
  # More in docs/API.md, under "Kelvane.draw_while_paused=, Kelvane.draw_while_paused?".

  ##
  # :singleton-method: draw_while_paused?
  # :call-seq:
  #   Kelvane.draw_while_paused? -> true or false (false by default)
  #
  # With it on, +Kelvane.pause+ stops only the simulation: frames go on being
  # drawn (60 a second, counted by +Kelvane.frame_count+), so shapes made, shown,
  # hidden, moved or retexted during the pause appear, while timers, animations,
  # forces and collisions stand still exactly as with it off. Any true value
  # turns it on; it may be set at any time, also before +start+ and during a
  # pause. See the pause menu under Kelvane.pause.
  #
  # More in docs/API.md, under "Kelvane.draw_while_paused=, Kelvane.draw_while_paused?".

  ##
  # :singleton-method: fps
  # :call-seq:
  #   Kelvane.fps -> Float
  #
  # +time+ is the engine clock in seconds: the sum of the time steps the
  # rendering thread has simulated since the start. It stands still while the
  # engine is paused, and each tick adds at most 1/15 s, so after a stall it is
  # behind the wall clock; animations and timers follow this clock. 0.0 before
  # +start+.
  #
  # More in docs/API.md, under "Kelvane.time, Kelvane.frame_count, Kelvane.fps".

  ##
  # :singleton-method: frame_count
  # :call-seq:
  #   Kelvane.frame_count -> Integer
  #
  # +time+ is the engine clock in seconds: the sum of the time steps the
  # rendering thread has simulated since the start. It stands still while the
  # engine is paused, and each tick adds at most 1/15 s, so after a stall it is
  # behind the wall clock; animations and timers follow this clock. 0.0 before
  # +start+.
  #
  # More in docs/API.md, under "Kelvane.time, Kelvane.frame_count, Kelvane.fps".

  ##
  # :singleton-method: frame_time
  # :call-seq:
  #   Kelvane.frame_time -> Float
  #
  # The seconds the rendering thread spent on the last frame it made: the ticks
  # since the frame before (timers, animations, physics; its idle sleeps left
  # out), the drawing and the buffer swap. +fps+ stays at 60 until a frame takes
  # longer than 1/60 s; +frame_time+ shows the load growing before that. 0.0
  # before the first frame. A frame of an unchanged scene, which is not drawn
  # again, takes next to nothing.
  #
  # More in docs/API.md, under "Kelvane.frame_time".

  ##
  # :singleton-method: full_screen
  # :call-seq:
  #   Kelvane.full_screen -> 1 or 0
  #
  # Asks the rendering thread to switch between window and full-screen mode at
  # the next frame. Returns 1 when the window was windowed (it is about to go full
  # screen) and 0 when it was full screen (it is about to return to the size
  # given to +start+). Two calls before the next frame both return the same value
  # and cancel each other. Before +start+ it returns 1 and does nothing. The
  # scene keeps the size given to +start+, in the lower-left corner, whatever the
  # window's size.
  #
  # More in docs/API.md, under "Kelvane.full_screen".

  ##
  # :singleton-method: full_screen?
  # :call-seq:
  #   Kelvane.full_screen? -> true or false
  #
  # Whether the window is in full-screen mode. It turns true only once the frame
  # after +full_screen+ has carried out the switch.
  #
  # More in docs/API.md, under "Kelvane.full_screen?".

  ##
  # :singleton-method: gamepad_events=
  # :call-seq:
  #   Kelvane.gamepad_events = true -> its argument
  #
  # Off by default. When on, the engine posts:
  #
  # - <tt>[Kelvane::EVENT_GAMEPAD_DOWN, index, button]</tt> (31) when a button is
  #   pressed and <tt>[Kelvane::EVENT_GAMEPAD_UP, index, button]</tt> (32) when it is let
  #   go (+button+ is one of the
  #   button constants; the triggers are axes
  #   and post no events);
  # - <tt>[Kelvane::EVENT_GAMEPAD_ADDED, index]</tt> (33) when a controller is connected
  #   (for those already connected when the events are turned on, too) and
  #   <tt>[Kelvane::EVENT_GAMEPAD_REMOVED, index]</tt> (34) when it is disconnected,
  #   after an +EVENT_GAMEPAD_UP+ for each button it still held.
  #
  # More in docs/API.md, under "Kelvane.gamepad_events=, Kelvane.gamepad_events?".

  ##
  # :singleton-method: gamepad_events?
  # :call-seq:
  #   Kelvane.gamepad_events? -> true or false
  #
  # Off by default. When on, the engine posts:
  #
  # - <tt>[Kelvane::EVENT_GAMEPAD_DOWN, index, button]</tt> (31) when a button is
  #   pressed and <tt>[Kelvane::EVENT_GAMEPAD_UP, index, button]</tt> (32) when it is let
  #   go (+button+ is one of the
  #   button constants; the triggers are axes
  #   and post no events);
  # - <tt>[Kelvane::EVENT_GAMEPAD_ADDED, index]</tt> (33) when a controller is connected
  #   (for those already connected when the events are turned on, too) and
  #   <tt>[Kelvane::EVENT_GAMEPAD_REMOVED, index]</tt> (34) when it is disconnected,
  #   after an +EVENT_GAMEPAD_UP+ for each button it still held.
  #
  # More in docs/API.md, under "Kelvane.gamepad_events=, Kelvane.gamepad_events?".

  ##
  # :singleton-method: gamepads
  # :call-seq:
  #   Kelvane.gamepads -> Array of Kelvane::Gamepad
  #
  # The controllers connected now, by +index+. A controller keeps its object
  # (the same object each call) and its index while it stays connected; one
  # plugged in takes the lowest free index (0 to 7; more than eight at once wait
  # for a free one). Controllers already connected are there at the first call.
  # In a process copied by +fork+, always <tt>[]</tt>.
  #
  # More in docs/API.md, under "Kelvane.gamepads".

  ##
  # :singleton-method: gravity=
  # :call-seq:
  #   Kelvane.gravity = value -> Float
  #
  # Changes nothing: there is no global gravity. Gravity is an animation on each
  # shape, +Shape#gravity+. <tt>Kelvane.send(:gravity=, 9.81)</tt>
  # returns +9.8100004196167+.
  #
  # More in docs/API.md, under "Kelvane.gravity=".

  ##
  # :singleton-method: key_down?
  # :call-seq:
  #   Kelvane.key_down?(key) -> true or false
  #
  # Whether the key is held now. +key+ is one of:
  #
  # - a one-character +String+: <tt>"a"</tt>, <tt>"A"</tt>, <tt>" "</tt>, <tt>"é"</tt> (UTF-8 or another
  #   Unicode encoding, ISO-8859-1 or binary; any ASCII-compatible encoding for
  #   ASCII characters, ArgumentError otherwise); a character beyond code 255 is
  #   down while the key that gave it is held (<tt>"ж"</tt>, <tt>"€"</tt>);
  # - an +Integer+ character code 0–255 (+97+ for <tt>"a"</tt>, +27+ Escape);
  # - a special key constant: the arrows +KEY_LEFT+, +KEY_RIGHT+, +KEY_UP+,
  #   +KEY_DOWN+, or +KEY_F1+..+KEY_F12+, +KEY_PAGE_UP+, +KEY_PAGE_DOWN+,
  #   +KEY_HOME+, +KEY_END+, +KEY_INSERT+, +KEY_SHIFT+, +KEY_CONTROL+, +KEY_ALT+
  #   (either the left or the right key of the pair).
  #
  # More in docs/API.md, under "Kelvane.key_down?".

  ##
  # :singleton-method: key_release_events=
  # :call-seq:
  #   Kelvane.key_release_events = true -> its argument
  #
  # Off by default. When on, letting go of a key posts
  # <tt>[Kelvane::EVENT_KEY_RELEASE, key, kind, x, y]</tt> (type 11):
  #
  # - for a character key, +kind+ is 1 and +key+ the same character code its
  #   press reported (the character pressed, even when Shift changed meanwhile);
  # - for a special key, +kind+ is 0 and +key+ the arrow constant, or for the
  #   other special keys their +KEY_+ constant (+KEY_F1+, +KEY_SHIFT+, ...;
  #   their presses report 0 in +EVENT_KEYBOARD+, as always);
  # - x and y: the pointer, as in the press events.
  #
  # More in docs/API.md, under "Kelvane.key_release_events=, Kelvane.key_release_events?".

  ##
  # :singleton-method: key_release_events?
  # :call-seq:
  #   Kelvane.key_release_events? -> true or false
  #
  # Off by default. When on, letting go of a key posts
  # <tt>[Kelvane::EVENT_KEY_RELEASE, key, kind, x, y]</tt> (type 11):
  #
  # - for a character key, +kind+ is 1 and +key+ the same character code its
  #   press reported (the character pressed, even when Shift changed meanwhile);
  # - for a special key, +kind+ is 0 and +key+ the arrow constant, or for the
  #   other special keys their +KEY_+ constant (+KEY_F1+, +KEY_SHIFT+, ...;
  #   their presses report 0 in +EVENT_KEYBOARD+, as always);
  # - x and y: the pointer, as in the press events.
  #
  # More in docs/API.md, under "Kelvane.key_release_events=, Kelvane.key_release_events?".

  ##
  # :singleton-method: lighting
  # :call-seq:
  #   Kelvane.lighting -> true or false
  #
  # Whether lighting is on.
  #
  # More in docs/API.md, under "Kelvane.lighting".

  ##
  # :singleton-method: lighting=
  # :call-seq:
  #   Kelvane.lighting = value -> nil
  #
  # Only +true+ turns lighting on; every other value (false, nil, 1, ...) turns it
  # off. With lighting on, one white light shines along −z: a shape is lit by its
  # normals (+Shape#normal+), and the vertex colours are not used. A face whose
  # normals are (0, 0, 1) shows white, and normals that lean away from +z give
  # darker shades; shapes without normals show dark grey. Lighting is off by
  # default.
  #
  # More in docs/API.md, under "Kelvane.lighting=".

  ##
  # :singleton-method: logger
  # :call-seq:
  #   Kelvane.logger -> receiver or nil
  #
  # The engine writes a few log lines (for example <tt>kelvane(123): Initializing appliction: arcade</tt> at +start+, and one line per image loaded). By default
  # they go to standard output, as always. +logger=+ sends them elsewhere:
  #
  # - an object that answers +info+, such as a Ruby +Logger+: each line is passed
  #   to +info+ without its final newline, the text otherwise unchanged;
  # - an object that answers +write+, such as an IO (<tt>$stderr</tt>, a +File+, a
  #   +StringIO+): each line is written as it is;
  # - +nil+: nothing is written.
  #
  # More in docs/API.md, under "Kelvane.logger=, Kelvane.logger".

  ##
  # :singleton-method: logger=
  # :call-seq:
  #   Kelvane.logger = receiver -> receiver
  #
  # The engine writes a few log lines (for example <tt>kelvane(123): Initializing appliction: arcade</tt> at +start+, and one line per image loaded). By default
  # they go to standard output, as always. +logger=+ sends them elsewhere:
  #
  # - an object that answers +info+, such as a Ruby +Logger+: each line is passed
  #   to +info+ without its final newline, the text otherwise unchanged;
  # - an object that answers +write+, such as an IO (<tt>$stderr</tt>, a +File+, a
  #   +StringIO+): each line is written as it is;
  # - +nil+: nothing is written.
  #
  # More in docs/API.md, under "Kelvane.logger=, Kelvane.logger".

  ##
  # :singleton-method: modifiers
  # :call-seq:
  #   Kelvane.modifiers -> Integer
  #
  # The modifier keys held at the last keyboard or mouse-button report, a sum of
  # +Kelvane::MOD_SHIFT+ (1), +MOD_CONTROL+ (2) and +MOD_ALT+ (4); 0 before any
  # report and after the window lost the focus. When the report is the press of a
  # modifier key itself, the bits are those from before that press.
  #
  # More in docs/API.md, under "Kelvane.modifiers".

  ##
  # :singleton-method: mouse_down?
  # :call-seq:
  #   Kelvane.mouse_down?(button) -> true or false
  #
  # Whether the mouse button is held now: +Kelvane::MOUSE_LEFT+ (0),
  # +MOUSE_MIDDLE+ (1), +MOUSE_RIGHT+ (2), the numbers of
  # +EVENT_MOUSE_BUTTON_DOWN+. Any other Integer answers +false+; Ruby's TypeError
  # for a non-number.
  #
  # More in docs/API.md, under "Kelvane.mouse_down?".

  ##
  # :singleton-method: mouse_pos
  # :call-seq:
  #   Kelvane.mouse_pos -> [x, y]
  #
  # The pointer's last position the window reported (by a motion, a button or a
  # key), in the same coordinates as the mouse events: window pixels from the
  # upper-left corner, y downwards, or scene pixels when the scene is scaled to
  # the window. <tt>[0, 0]</tt> before any report.
  #
  # More in docs/API.md, under "Kelvane.mouse_pos".

  ##
  # :singleton-method: orthographic
  # :call-seq:
  #   Kelvane.orthographic(*ignored) -> 1
  #
  # Switches back to the default orthographic view: one unit per pixel, origin at
  # the lower-left corner, y up (see Coordinates). Any arguments
  # are ignored. The camera translation stays as it is. Call it after +start+ (see
  # Before start).
  #
  # More in docs/API.md, under "Kelvane.orthographic".

  ##
  # :singleton-method: pause
  # :call-seq:
  #   Kelvane.pause -> nil
  #
  # Stops the simulation: no timer fires, no animation steps, nothing moves and
  # no frame is drawn (the window still repaints its last frame when it is
  # uncovered), unless +Kelvane.draw_while_paused+ is on. Input events are still collected. May be called at any time, also
  # before +start+, any number of times.
  #
  # More in docs/API.md, under "Kelvane.pause".

  ##
  # :singleton-method: pause_sound=
  # :call-seq:
  #   Kelvane.pause_sound = false -> false
  #
  # Whether +Kelvane.pause+ also pauses sound (+true+, the default). With
  # +false+, voices and music keep playing while the scene is paused (a pause
  # menu with music: with <tt>Kelvane.draw_while_paused = true</tt> the menu is drawn
  # during the pause, see Kelvane.pause); setting it back to +true+ during a pause pauses them then.
  # +Kelvane.pause_sound?+ tells the setting.
  #
  # More in docs/API.md, under "Kelvane.pause_sound=, Kelvane.pause_sound?".

  ##
  # :singleton-method: pause_sound?
  # :call-seq:
  #   Kelvane.pause_sound? -> true or false
  #
  # Whether +Kelvane.pause+ also pauses sound (+true+, the default). With
  # +false+, voices and music keep playing while the scene is paused (a pause
  # menu with music: with <tt>Kelvane.draw_while_paused = true</tt> the menu is drawn
  # during the pause, see Kelvane.pause); setting it back to +true+ during a pause pauses them then.
  # +Kelvane.pause_sound?+ tells the setting.
  #
  # More in docs/API.md, under "Kelvane.pause_sound=, Kelvane.pause_sound?".

  ##
  # :singleton-method: perspective
  # :call-seq:
  #   Kelvane.perspective(fov = 90, aspect = width / height, near = 1, far = 1000) -> 1
  #
  # Switches to a perspective view looking along +z from the origin, with y up:
  #
  # - +fov+: vertical field of view in degrees;
  # - +aspect+: width-to-height ratio; by default the window's;
  # - +near+, +far+: the distances of the near and far clipping planes.
  #
  # More in docs/API.md, under "Kelvane.perspective".

  ##
  # :singleton-method: poly_mode=
  # :call-seq:
  #   Kelvane.poly_mode = mode -> Integer
  #
  # +Kelvane::POLY_MODE_LINE+ (0, or +false+) draws polygons as outlines
  # (wireframe); +Kelvane::POLY_MODE_FILL+ (1, or +true+) fills them (the default).
  # Another integer, or any other object (nil, a float, a string), stores −1 or
  # that integer and leaves the current mode as it is. +Kelvane.perspective+
  # resets the mode to filled. Call it after +start+.
  #
  # More in docs/API.md, under "Kelvane.poly_mode=".

  ##
  # :singleton-method: read_event
  # :call-seq:
  #   Kelvane.read_event(array) -> true or false
  #
  # Takes the oldest waiting event and puts it into +array+, replacing its
  # contents; returns true. Returns false, with +array+ emptied, when no event is
  # waiting. Never waits. The layout of each event is given under
  # Events.
  #
  # More in docs/API.md, under "Kelvane.read_event".

  ##
  # :singleton-method: renderer
  # :call-seq:
  #   Kelvane.renderer -> :gl, :software or nil
  #
  # Which renderer drew the last frame: +:software+ when the engine composed it on
  # the CPU and showed the picture in one draw, +:gl+ when OpenGL drew its shapes,
  # +nil+ before the first frame.
  #
  # More in docs/API.md, under "Kelvane.renderer".

  ##
  # :singleton-method: resume
  # :call-seq:
  #   Kelvane.resume -> nil
  #
  # Lets a paused simulation go on from where it stood; the time spent paused is
  # not counted. May be called at any time, any number of times.
  #
  # More in docs/API.md, under "Kelvane.resume".

  ##
  # :singleton-method: scale_to_window=
  # :call-seq:
  #   Kelvane.scale_to_window = true -> its argument
  #
  # Off by default: the scene keeps the size given to +start+ in the window's
  # lower-left corner, whatever the window's size. When on, the scene is scaled
  # to fill the window with its aspect ratio kept, centred, with black bars where
  # the window's shape differs; the clear colour fills the scene's area only. The
  # mouse coordinates of every later input event, and +mouse_pos+, are then
  # scene pixels of the size given to +start+ (from its upper-left corner, y
  # downwards; a pointer over a bar gives a coordinate outside 0...width or
  # 0...height).
  #
  # More in docs/API.md, under "Kelvane.scale_to_window=, Kelvane.scale_to_window?".

  ##
  # :singleton-method: scale_to_window?
  # :call-seq:
  #   Kelvane.scale_to_window? -> true or false
  #
  # Off by default: the scene keeps the size given to +start+ in the window's
  # lower-left corner, whatever the window's size. When on, the scene is scaled
  # to fill the window with its aspect ratio kept, centred, with black bars where
  # the window's shape differs; the clear colour fills the scene's area only. The
  # mouse coordinates of every later input event, and +mouse_pos+, are then
  # scene pixels of the size given to +start+ (from its upper-left corner, y
  # downwards; a pointer over a bar gives a coordinate outside 0...width or
  # 0...height).
  #
  # More in docs/API.md, under "Kelvane.scale_to_window=, Kelvane.scale_to_window?".

  ##
  # :singleton-method: screenshot
  # :call-seq:
  #   Kelvane.screenshot(path) -> path (a String)
  #
  # Writes the window's picture as a PNG file (8-bit RGB, the window's size in
  # pixels, black bars of a scaled scene included): the frame being drawn when
  # the call is made, read on the rendering thread before it reaches the screen,
  # so it holds exactly the pixels the window shows. While no frames are drawn
  # (paused without +draw_while_paused+) the scene is drawn once for the picture
  # alone, as the next frame would show it. The encoding runs without holding
  # the interpreter lock, so other Ruby threads go on. +path+ is a String or a
  # Pathname; an existing file is replaced. Raises the +SystemCallError+ of the
  # failure naming the path when it cannot be written (+Errno::ENOENT+ for a
  # missing folder, +Errno::EACCES+, +Errno::EISDIR+...), ArgumentError for a
  # path with a NUL byte, TypeError for a path that is no String, and
  # RuntimeError <tt>"kelvane(N): Kelvane.screenshot needs a started engine: call Kelvane.start first"</tt>, or <tt>"kelvane(N): Kelvane.screenshot: the window is gone; there is no frame to save"</tt> once the window was closed or lost.
  #
  # More in docs/API.md, under "Kelvane.screenshot".

  ##
  # :singleton-method: set_timer
  # :call-seq:
  #   Kelvane.set_timer(interval, count) -> timer id or 0
  #
  # Starts a timer that fires every +interval+ seconds. Each firing puts one
  # <tt>[EVENT_TIMER, id]</tt> event in the queue.
  #
  # More in docs/API.md, under "Kelvane.set_timer".

  ##
  # :singleton-method: shapes_at
  # :call-seq:
  #   Kelvane.shapes_at(x, y) -> Array of shapes
  #
  # The shown rectangles, squares, circles, sprites and texts whose area contains
  # the scene point (x, y), or overlaps the rectangle from (x, y) to (x + w,
  # y + h) (edges included; negative sizes count from the other side). Topmost
  # first: the shape drawn last comes first (the highest +layer+, and within a
  # layer the one created last; see Shape#layer=). Every
  # such shape counts, animated or not and whatever its +collide=+ flag; lines,
  # line strips and meshes never do. A shape's area is its collision shape
  # (see Shape#collision_shape=): a circle is its disc, a +:rotated+ box its turned box.
  #
  # More in docs/API.md, under "Kelvane.shapes_at, Kelvane.shapes_in".

  ##
  # :singleton-method: shapes_in
  # :call-seq:
  #   Kelvane.shapes_in(x, y, w, h) -> Array of shapes
  #
  # The shown rectangles, squares, circles, sprites and texts whose area contains
  # the scene point (x, y), or overlaps the rectangle from (x, y) to (x + w,
  # y + h) (edges included; negative sizes count from the other side). Topmost
  # first: the shape drawn last comes first (the highest +layer+, and within a
  # layer the one created last; see Shape#layer=). Every
  # such shape counts, animated or not and whatever its +collide=+ flag; lines,
  # line strips and meshes never do. A shape's area is its collision shape
  # (see Shape#collision_shape=): a circle is its disc, a +:rotated+ box its turned box.
  #
  # More in docs/API.md, under "Kelvane.shapes_at, Kelvane.shapes_in".

  ##
  # :singleton-method: sound_events=
  # :call-seq:
  #   Kelvane.sound_events = true -> true
  #
  # Turns end events on (they are off by default, so a script that does not ask
  # sees the event stream it always did). From then on every voice and every
  # music track that ends posts <tt>[Kelvane::EVENT_SOUND_END, id]</tt> once, whatever
  # ended it: reaching its end, +stop+, being cut for a new voice, or being
  # replaced by another track. +id+ is +Kelvane::Voice#id+ or the number
  # +Kelvane::Music.play+ returned. Events are read with +Kelvane.read_event+
  # after +Kelvane.start+. +Kelvane.sound_events?+ tells the setting.
  #
  # More in docs/API.md, under "Kelvane.sound_events=, Kelvane.sound_events?".

  ##
  # :singleton-method: sound_events?
  # :call-seq:
  #   Kelvane.sound_events? -> true or false
  #
  # Turns end events on (they are off by default, so a script that does not ask
  # sees the event stream it always did). From then on every voice and every
  # music track that ends posts <tt>[Kelvane::EVENT_SOUND_END, id]</tt> once, whatever
  # ended it: reaching its end, +stop+, being cut for a new voice, or being
  # replaced by another track. +id+ is +Kelvane::Voice#id+ or the number
  # +Kelvane::Music.play+ returned. Events are read with +Kelvane.read_event+
  # after +Kelvane.start+. +Kelvane.sound_events?+ tells the setting.
  #
  # More in docs/API.md, under "Kelvane.sound_events=, Kelvane.sound_events?".

  ##
  # :singleton-method: start
  # :call-seq:
  #   Kelvane.start(title, width, height) -> 1
  #
  # Opens a window of +width+ × +height+ pixels at the screen's upper-left
  # corner, titled +title+, and starts the engine. Returns once the window exists
  # (it waits at most about 0.2 s for it).
  #
  # More in docs/API.md, under "Kelvane.start".

  ##
  # :singleton-method: text_input=
  # :call-seq:
  #   Kelvane.text_input = true -> its argument
  #
  # Off by default. When on, every character the user types arrives as
  # <tt>[Kelvane::EVENT_TEXT_INPUT, code_point, 0, x, y]</tt> (type 30) right after its
  # key's +EVENT_KEYBOARD_LETTER+: the character's whole Unicode code point (ж is
  # 1078, é 233, 😀 128512), read through the X input method, so that characters
  # made with dead keys (´ then e) or compose sequences (Compose o c gives ©)
  # arrive as the one character they make; the keys of such a sequence give
  # their letter events as before and no text of their own. Return, Backspace,
  # Tab, Escape, Delete and the other control characters (Control-S) keep
  # their key events and make no text event. x and y are the pointer, as in the
  # key events. Any truthy value turns it on; turning it off stops further text
  # events (those waiting are still delivered). With it off, the events are
  # exactly those of a script that never set it.
  #
  # More in docs/API.md, under "Kelvane.text_input=, Kelvane.text_input?".

  ##
  # :singleton-method: text_input?
  # :call-seq:
  #   Kelvane.text_input? -> true or false
  #
  # Off by default. When on, every character the user types arrives as
  # <tt>[Kelvane::EVENT_TEXT_INPUT, code_point, 0, x, y]</tt> (type 30) right after its
  # key's +EVENT_KEYBOARD_LETTER+: the character's whole Unicode code point (ж is
  # 1078, é 233, 😀 128512), read through the X input method, so that characters
  # made with dead keys (´ then e) or compose sequences (Compose o c gives ©)
  # arrive as the one character they make; the keys of such a sequence give
  # their letter events as before and no text of their own. Return, Backspace,
  # Tab, Escape, Delete and the other control characters (Control-S) keep
  # their key events and make no text event. x and y are the pointer, as in the
  # key events. Any truthy value turns it on; turning it off stops further text
  # events (those waiting are still delivered). With it off, the events are
  # exactly those of a script that never set it.
  #
  # More in docs/API.md, under "Kelvane.text_input=, Kelvane.text_input?".

  ##
  # :singleton-method: time
  # :call-seq:
  #   Kelvane.time -> Float
  #
  # +time+ is the engine clock in seconds: the sum of the time steps the
  # rendering thread has simulated since the start. It stands still while the
  # engine is paused, and each tick adds at most 1/15 s, so after a stall it is
  # behind the wall clock; animations and timers follow this clock. 0.0 before
  # +start+.
  #
  # More in docs/API.md, under "Kelvane.time, Kelvane.frame_count, Kelvane.fps".

  ##
  # :singleton-method: translate
  # :call-seq:
  #   Kelvane.translate(x, y, z) -> 1
  #
  # Moves the camera: from the next frame on, every scene point p is drawn at
  # <tt>scale × (p − (x, y, z))</tt>. <tt>Kelvane.translate(10, 20, 0)</tt> shifts the whole
  # scene 10 units left and 20 down. A running zoom overrides it. Call it after
  # +start+.
  #
  # More in docs/API.md, under "Kelvane.translate".

  ##
  # :singleton-method: window_size
  # :call-seq:
  #   Kelvane.window_size -> [width, height]
  #
  # The window's real size in pixels, which changes with +full_screen+ and when
  # the window is resized; the size given to +start+ until the window reports
  # another. Raises RuntimeError <tt>"kelvane(N): Kelvane.window_size needs a started engine: call Kelvane.start first"</tt>.
  #
  # More in docs/API.md, under "Kelvane.window_size".

  ##
  # :singleton-method: zoom
  # :call-seq:
  #   Kelvane.zoom(x, y, scale, duration) -> animation id
  #
  # Animates the camera over +duration+ seconds from its current translation and
  # scale to the translation (x, y, 0) and the scale (+scale+, +scale+, 0): from
  # then on a scene point p is drawn at <tt>scale × (p − (x, y))</tt>. To put the scene
  # point (cx, cy) in the middle of a W × H window at scale s:
  #
  #   Kelvane.zoom(cx - W / 2.0 / s, cy - H / 2.0 / s, s, 1.0)
  #
  # More in docs/API.md, under "Kelvane.zoom".

  # the alpha already in the window
  DST_ALPHA = 772

  # the colour already in the window
  DST_COLOR = 774

  # an animation ended
  EVENT_ANIM_COMPLETE = 7

  # defined, never produced
  EVENT_APPLICATION = 9

  # two shapes touched
  EVENT_COLLISION = 8

  # two shapes started touching
  EVENT_CONTACT_BEGIN = 40

  # they stopped touching, or one was hidden or removed
  EVENT_CONTACT_END = 41

  # a controller was connected
  EVENT_GAMEPAD_ADDED = 33

  # a controller button was pressed (only with <tt>gamepad_events = true</tt>)
  EVENT_GAMEPAD_DOWN = 31

  # a controller was disconnected
  EVENT_GAMEPAD_REMOVED = 34

  # a controller button was let go
  EVENT_GAMEPAD_UP = 32

  # special key (arrows, function keys, ...)
  EVENT_KEYBOARD = 1

  # character key
  EVENT_KEYBOARD_LETTER = 2

  # a key was let go (only with <tt>key_release_events = true</tt>)
  EVENT_KEY_RELEASE = 11

  # mouse moved with a button held
  EVENT_MOUSE_ACTIVE = 5

  # mouse button pressed
  EVENT_MOUSE_BUTTON_DOWN = 4

  # mouse button released
  EVENT_MOUSE_BUTTON_UP = 3

  # mouse moved with no button held
  EVENT_MOUSE_PASSIVE = 6

  # a voice or a music track ended: <tt>[20, id]</tt>, only after <tt>Kelvane.sound_events = true</tt>
  EVENT_SOUND_END = 20

  # a character was typed (only with <tt>text_input = true</tt>)
  EVENT_TEXT_INPUT = 30

  # a timer fired
  EVENT_TIMER = 10

  # either Alt key
  KEY_ALT = 800

  # either Control key
  KEY_CONTROL = 784

  # down arrow
  KEY_DOWN = 8

  # End
  KEY_END = 560

  # F1
  KEY_F1 = 256

  # F10
  KEY_F10 = 400

  # F11
  KEY_F11 = 416

  # F12
  KEY_F12 = 432

  # F2
  KEY_F2 = 272

  # F3
  KEY_F3 = 288

  # F4
  KEY_F4 = 304

  # F5
  KEY_F5 = 320

  # F6
  KEY_F6 = 336

  # F7
  KEY_F7 = 352

  # F8
  KEY_F8 = 368

  # F9
  KEY_F9 = 384

  # Home
  KEY_HOME = 544

  # Insert
  KEY_INSERT = 576

  # left arrow
  KEY_LEFT = 1

  # Page Down
  KEY_PAGE_DOWN = 528

  # Page Up
  KEY_PAGE_UP = 512

  # right arrow
  KEY_RIGHT = 2

  # either Shift key
  KEY_SHIFT = 768

  # up arrow
  KEY_UP = 4

  # Alt held
  MOD_ALT = 4

  # Control held
  MOD_CONTROL = 2

  # Shift held (a bit of +Kelvane.modifiers+)
  MOD_SHIFT = 1

  # left button (+mouse_down?+, the mouse events' button)
  MOUSE_LEFT = 0

  # middle button
  MOUSE_MIDDLE = 1

  # right button
  MOUSE_RIGHT = 2

  # factor 1
  ONE = 1

  # one minus the alpha in the window
  ONE_MINUS_DST_ALPHA = 773

  # one minus the colour in the window
  ONE_MINUS_DST_COLOR = 775

  # one minus the shape's alpha
  ONE_MINUS_SRC_ALPHA = 771

  # filled (the default)
  POLY_MODE_FILL = 1

  # outlines (wireframe)
  POLY_MODE_LINE = 0

  # one line per pair of vertices
  SHAPE_FORMAT_LINES = 1

  # one point per vertex
  SHAPE_FORMAT_POINTS = 0

  # one quadrilateral per four vertices
  SHAPE_FORMAT_QUADS = 2

  # one triangle per three vertices
  SHAPE_FORMAT_TRIANGLES = 3

  # triangles sharing the first vertex
  SHAPE_FORMAT_TRIANGLE_FAN = 4

  # each vertex after the second makes a triangle with the two before it
  SHAPE_FORMAT_TRIANGLE_STRIP = 5

  # the shape's alpha
  SRC_ALPHA = 770

  # the smaller of the shape's alpha and one minus the window's
  SRC_ALPHA_SATURATE = 776

  # factor 0; as either factor it means "not set" (default blending)
  ZERO = 0

  ##
  # See docs/API.md.
  class ArgumentError < ArgumentError
  end

  ##
  # See docs/API.md.
  module Error
  end

  ##
  # See docs/API.md.
  class Font
    ##
    # :method: ascent
    # :call-seq:
    #   font.ascent -> Integer
    #
    # +font.ascent+ → +Integer+: whole pixels from the baseline up to the
    # top of the tallest glyphs; +font.descent+ → +Integer+: whole pixels from
    # the baseline down to the bottom of the lowest (positive); +font.line_height+
    # → +Integer+: baseline to baseline, at least <tt>ascent + descent</tt>.
    #
    # More in docs/API.md, under "Kelvane::Font#ascent, Kelvane::Font#descent, Kelvane::Font#line_height".

    ##
    # :method: descent
    # :call-seq:
    #   font.descent -> Integer
    #
    # +font.ascent+ → +Integer+: whole pixels from the baseline up to the
    # top of the tallest glyphs; +font.descent+ → +Integer+: whole pixels from
    # the baseline down to the bottom of the lowest (positive); +font.line_height+
    # → +Integer+: baseline to baseline, at least <tt>ascent + descent</tt>.
    #
    # More in docs/API.md, under "Kelvane::Font#ascent, Kelvane::Font#descent, Kelvane::Font#line_height".

    ##
    # :method: family
    # :call-seq:
    #   font.family -> String
    #
    # +font.size+ → +Integer+, the pixel size; +font.family+ → +String+, the face's
    # family name (<tt>"DejaVu Sans"</tt>); +font.path+ → +String+, the file it was
    # opened from.
    #
    # More in docs/API.md, under "Kelvane::Font#size, Kelvane::Font#family, Kelvane::Font#path".

    ##
    # :method: height
    # :call-seq:
    #   font.height(string) -> Integer
    #
    # The box a text shape of +string+ in this font gets (see The box above), in
    # whole pixels, without drawing anything. Glyphs the atlas lacks are
    # rasterised on the way, so a string measured before it is shown costs nothing
    # more when it is. A value that is no String is measured as its +to_s+.
    #
    # More in docs/API.md, under "Kelvane::Font#measure, Kelvane::Font#width, Kelvane::Font#height".

    ##
    # :method: inspect
    # :call-seq:
    #   font.inspect -> String
    #
    # +font.inspect+ → <tt>"#&lt;Kelvane::Font DejaVu Sans 24px /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf&gt;"</tt>
    #
    # More in docs/API.md, under "Kelvane::Font#inspect".

    ##
    # :method: kerning?
    # :call-seq:
    #   font.kerning? -> true or false
    #
    # +font.kerning?+ → +true+ when the face carries kerning pairs (DejaVu Sans
    # does, DejaVu Sans Mono does not).
    #
    # More in docs/API.md, under "Kelvane::Font#kerning?".

    ##
    # :method: line_height
    # :call-seq:
    #   font.line_height -> Integer
    #
    # +font.ascent+ → +Integer+: whole pixels from the baseline up to the
    # top of the tallest glyphs; +font.descent+ → +Integer+: whole pixels from
    # the baseline down to the bottom of the lowest (positive); +font.line_height+
    # → +Integer+: baseline to baseline, at least <tt>ascent + descent</tt>.
    #
    # More in docs/API.md, under "Kelvane::Font#ascent, Kelvane::Font#descent, Kelvane::Font#line_height".

    ##
    # :method: measure
    # :call-seq:
    #   font.measure(string) -> [width, height]
    #
    # The box a text shape of +string+ in this font gets (see The box above), in
    # whole pixels, without drawing anything. Glyphs the atlas lacks are
    # rasterised on the way, so a string measured before it is shown costs nothing
    # more when it is. A value that is no String is measured as its +to_s+.
    #
    # More in docs/API.md, under "Kelvane::Font#measure, Kelvane::Font#width, Kelvane::Font#height".

    ##
    # :method: path
    # :call-seq:
    #   font.path -> String
    #
    # +font.size+ → +Integer+, the pixel size; +font.family+ → +String+, the face's
    # family name (<tt>"DejaVu Sans"</tt>); +font.path+ → +String+, the file it was
    # opened from.
    #
    # More in docs/API.md, under "Kelvane::Font#size, Kelvane::Font#family, Kelvane::Font#path".

    ##
    # :method: size
    # :call-seq:
    #   font.size -> Integer
    #
    # +font.size+ → +Integer+, the pixel size; +font.family+ → +String+, the face's
    # family name (<tt>"DejaVu Sans"</tt>); +font.path+ → +String+, the file it was
    # opened from.
    #
    # More in docs/API.md, under "Kelvane::Font#size, Kelvane::Font#family, Kelvane::Font#path".

    ##
    # :method: width
    # :call-seq:
    #   font.width(string) -> Integer
    #
    # The box a text shape of +string+ in this font gets (see The box above), in
    # whole pixels, without drawing anything. Glyphs the atlas lacks are
    # rasterised on the way, so a string measured before it is shown costs nothing
    # more when it is. A value that is no String is measured as its +to_s+.
    #
    # More in docs/API.md, under "Kelvane::Font#measure, Kelvane::Font#width, Kelvane::Font#height".

    ##
    # :singleton-method: new
    # :call-seq:
    #   Kelvane::Font.new(size) -> Kelvane::Font
    #   Kelvane::Font.new(name_or_path, size) -> Kelvane::Font
    #
    # Opens a font at +size+ pixels (an Integer from 1 to 1024; a Float is
    # truncated). +name_or_path+ is a family name, a path (see above; a String or
    # anything with +to_path+, such as a +Pathname+) or +nil+ for the default font. The file is read with the interpreter lock released.
    #
    # More in docs/API.md, under "Kelvane::Font.new".

    # pixel size of the font +Shape.text+ uses when given none
    DEFAULT_SIZE = 16
  end

  ##
  # See docs/API.md.
  class FrozenError < FrozenError
  end

  ##
  # See docs/API.md.
  class Gamepad
    ##
    # :method: axis
    # :call-seq:
    #   pad.axis(axis) -> Float
    #
    # Where the stick or trigger is now: the sticks from −1.0 to 1.0 (x grows to
    # the right, y downwards, as SDL reports them), the triggers from 0.0 (at
    # rest) to 1.0 (pressed all the way). Values nearer rest than the dead zone of
    # 0.1 read as 0.0, so that a worn stick at rest does not drift the player.
    # +axis+ is an axis constant (+Kelvane::Gamepad::LEFT_X+) or its symbol
    # (+:left_x+, +:trigger_right+); ArgumentError <tt>"... Invalid axis :a for axis (...)"</tt> otherwise.
    #
    # More in docs/API.md, under "Kelvane::Gamepad#axis".

    ##
    # :method: connected?
    # :call-seq:
    #   pad.connected? -> true or false
    #
    # The controller's name as SDL knows it ("Xbox 360 Controller", or the name a
    # virtual controller was given), its index in +Kelvane.gamepads+ and in the
    # gamepad events, and whether it is still connected. A disconnected pad's
    # object stays usable: its buttons read up and its axes 0.0, and a controller
    # plugged in again comes back as a new object.
    #
    # More in docs/API.md, under "Kelvane::Gamepad#name, Kelvane::Gamepad#index, Kelvane::Gamepad#connected?".

    ##
    # :method: down?
    # :call-seq:
    #   pad.down?(button) -> true or false
    #
    # Whether the button is held now. +button+ is one of the button constants
    # (+Kelvane::Gamepad::A+) or its symbol (+:a+, +:dpad_up+, +:left_shoulder+;
    # the constant's name in lower case). Raises ArgumentError <tt>"gamepad(N): Invalid button :z for down? (a Kelvane::Gamepad button constant, or one of :a, :b, ...)"</tt> for anything else.
    #
    # More in docs/API.md, under "Kelvane::Gamepad#down?".

    ##
    # :method: index
    # :call-seq:
    #   pad.index -> Integer
    #
    # The controller's name as SDL knows it ("Xbox 360 Controller", or the name a
    # virtual controller was given), its index in +Kelvane.gamepads+ and in the
    # gamepad events, and whether it is still connected. A disconnected pad's
    # object stays usable: its buttons read up and its axes 0.0, and a controller
    # plugged in again comes back as a new object.
    #
    # More in docs/API.md, under "Kelvane::Gamepad#name, Kelvane::Gamepad#index, Kelvane::Gamepad#connected?".

    ##
    # :method: name
    # :call-seq:
    #   pad.name -> String (frozen)
    #
    # The controller's name as SDL knows it ("Xbox 360 Controller", or the name a
    # virtual controller was given), its index in +Kelvane.gamepads+ and in the
    # gamepad events, and whether it is still connected. A disconnected pad's
    # object stays usable: its buttons read up and its axes 0.0, and a controller
    # plugged in again comes back as a new object.
    #
    # More in docs/API.md, under "Kelvane::Gamepad#name, Kelvane::Gamepad#index, Kelvane::Gamepad#connected?".

    ##
    # :singleton-method: add_mapping
    # :call-seq:
    #   Kelvane::Gamepad.add_mapping(line) -> true or false
    #
    # <tt>Kelvane::Gamepad.add_mapping(line)</tt> → +true+ (added) or +false+ (an existing mapping replaced)
    #
    # SDL knows most controllers sold for computers from its own database: the
    # Xbox 360, Xbox One and Series controllers, the PlayStation 3, 4 and 5
    # controllers, the Nintendo Switch Pro controller and Joy-Cons, the Steam
    # controller, Google Stadia and many third-party pads and arcade sticks, with
    # their buttons and sticks in the same places (A is the bottom face button,
    # whatever its label). A controller SDL does not know shows no buttons at all:
    # +Kelvane.gamepads+ leaves it out. Give it a mapping in SDL's
    # controller-database format, one line naming the controller's GUID, a name and
    # where each button and axis is; lines for many controllers are collected in
    # the community's +gamecontrollerdb.txt+, and SDL's own tools (or Steam's
    # controller setup) write them. Either pass the line here, before or after the
    # controller is plugged in, or set the +SDL_GAMECONTROLLERCONFIG+ environment
    # variable to one or more lines (or +SDL_GAMECONTROLLERCONFIG_FILE+ to a file
    # of them) before the script first asks for controllers. ArgumentError
    # <tt>"gamepad(N): Invalid controller mapping: ..."</tt> with SDL's reason for a line
    # it cannot read.
    #
    # More in docs/API.md, under "Kelvane::Gamepad.add_mapping".

    ##
    # :singleton-method: virtual
    # :call-seq:
    #   Kelvane::Gamepad.virtual(name = "Virtual pad") -> Kelvane::VirtualGamepad
    #
    # Attaches a virtual controller (SDL's virtual joystick, mapped as a full
    # controller) for tests and on-screen controls. It reaches the script by the
    # same path as a device: it appears in +Kelvane.gamepads+ (it is there when
    # +virtual+ returns), posts +EVENT_GAMEPAD_ADDED+ and, when driven, the same
    # button events. RuntimeError <tt>"gamepad(N): cannot attach a virtual controller: ..."</tt> when SDL refuses (more than eight virtual controllers at
    # once); TypeError for a name that is not a String. In a process copied by
    # +fork+ (which shares no controller with its parent) this and the methods of
    # a virtual pad raise RuntimeError <tt>"gamepad(N): no game controllers in a process copied by fork"</tt>.
    #
    # More in docs/API.md, under "Kelvane::Gamepad.virtual".

    # bottom face button (+:a+; Cross on PlayStation, B on Nintendo)
    A = 0

    # right face button (+:b+)
    B = 1

    # Back / Select / Share (+:back+)
    BACK = 4

    # d-pad down (+:dpad_down+)
    DPAD_DOWN = 12

    # d-pad left (+:dpad_left+)
    DPAD_LEFT = 13

    # d-pad right (+:dpad_right+)
    DPAD_RIGHT = 14

    # d-pad up (+:dpad_up+)
    DPAD_UP = 11

    # the logo button (+:guide+)
    GUIDE = 5

    # left bumper (+:left_shoulder+)
    LEFT_SHOULDER = 9

    # left stick pressed in (+:left_stick+)
    LEFT_STICK = 7

    # left stick, −1.0 left to 1.0 right (+:left_x+)
    LEFT_X = 0

    # left stick, −1.0 up to 1.0 down (+:left_y+)
    LEFT_Y = 1

    # right bumper (+:right_shoulder+)
    RIGHT_SHOULDER = 10

    # right stick pressed in (+:right_stick+)
    RIGHT_STICK = 8

    # right stick, horizontal (+:right_x+)
    RIGHT_X = 2

    # right stick, vertical (+:right_y+)
    RIGHT_Y = 3

    # Start / Options (+:start+)
    START = 6

    # left trigger, 0.0 to 1.0 (+:trigger_left+)
    TRIGGER_LEFT = 4

    # right trigger, 0.0 to 1.0 (+:trigger_right+)
    TRIGGER_RIGHT = 5

    # left face button (+:x+)
    X = 2

    # top face button (+:y+)
    Y = 3
  end

  ##
  # See docs/API.md.
  class Image
    ##
    # :method: filter
    # :call-seq:
    #   image.filter -> :linear or :nearest
    #
    # +image.filter+ → +:linear+ or +:nearest+; <tt>image.filter = :nearest</tt> changes how every
    # sprite showing the image is scaled (those that chose a filter
    # of their own with +Sprite#filter=+ keep it), from the next frame.
    #
    # More in docs/API.md, under "Kelvane::Image#filter, Kelvane::Image#filter=".

    ##
    # :method: filter=
    # :call-seq:
    #   image.filter = :linear or :nearest
    #
    # +image.filter+ → +:linear+ or +:nearest+; <tt>image.filter = :nearest</tt> changes how every
    # sprite showing the image is scaled (those that chose a filter
    # of their own with +Sprite#filter=+ keep it), from the next frame.
    #
    # More in docs/API.md, under "Kelvane::Image#filter, Kelvane::Image#filter=".

    ##
    # :method: height
    # :call-seq:
    #   image.height -> Integer
    #
    # +image.height+ → +Integer+: the image's height in pixels.
    #
    # More in docs/API.md, under "Kelvane::Image#height".

    ##
    # :method: width
    # :call-seq:
    #   image.width -> Integer
    #
    # +image.width+ → +Integer+: the image's width in pixels.
    #
    # More in docs/API.md, under "Kelvane::Image#width".

    ##
    # :singleton-method: load
    # :call-seq:
    #   Kelvane::Image.load(path, filter: nil) -> Kelvane::Image
    #
    # Reads the file at +path+ (a String or anything with +to_path+, such as a
    # +Pathname+) with the loaders sprites use (see
    # Image files), printing their log lines, but not the
    # +sprite_load_surface+ line: that belongs to a sprite loading a file of its
    # own. +filter:+ is +:nearest+ or +:linear+ (see +Kelvane::Image#filter=+);
    # without it the image takes +Kelvane.default_filter+. Does not need a started
    # engine. Raises the image errors listed under
    # Image files, TypeError for a +path+ that is neither a String
    # nor has +to_path+, ArgumentError for one holding a NUL byte and for a filter
    # other than +:nearest+ or +:linear+.
    #
    # More in docs/API.md, under "Kelvane::Image.load".
  end

  ##
  # See docs/API.md.
  class IndexError < IndexError
  end

  ##
  # See docs/API.md.
  module Music
    ##
    # :singleton-method: pause
    # :call-seq:
    #   Kelvane::Music.pause -> nil
    #
    # Stop the track (it ends, with its end event), hold it, or go on from where
    # it was held. Without a track they do nothing.
    #
    # More in docs/API.md, under "Kelvane::Music.stop, Kelvane::Music.pause, Kelvane::Music.resume".

    ##
    # :singleton-method: play
    # :call-seq:
    #   Kelvane::Music.play(path, loop: true) -> Integer
    #
    # Opens the track at +path+ (a +String+ or +Pathname+, with the interpreter
    # lock released), stops the one playing,
    # if any (its end event comes then), and plays the new one, repeating it until
    # stopped unless <tt>loop: false</tt>. Returns the track's id for its end event.
    # Raises RuntimeError naming the file when it cannot be used. The track keeps
    # the volume set with +Kelvane::Music.volume=+.
    #
    # More in docs/API.md, under "Kelvane::Music.play".

    ##
    # :singleton-method: playing?
    # :call-seq:
    #   Kelvane::Music.playing? -> true or false
    #
    # +true+ from +play+ until the track ends or is stopped (also while paused).
    #
    # More in docs/API.md, under "Kelvane::Music.playing?".

    ##
    # :singleton-method: resume
    # :call-seq:
    #   Kelvane::Music.resume -> nil
    #
    # Stop the track (it ends, with its end event), hold it, or go on from where
    # it was held. Without a track they do nothing.
    #
    # More in docs/API.md, under "Kelvane::Music.stop, Kelvane::Music.pause, Kelvane::Music.resume".

    ##
    # :singleton-method: stop
    # :call-seq:
    #   Kelvane::Music.stop -> nil
    #
    # Stop the track (it ends, with its end event), hold it, or go on from where
    # it was held. Without a track they do nothing.
    #
    # More in docs/API.md, under "Kelvane::Music.stop, Kelvane::Music.pause, Kelvane::Music.resume".

    ##
    # :singleton-method: volume
    # :call-seq:
    #   Kelvane::Music.volume -> Float
    #
    # The music's volume from 0.0 to 1.0 (1.0 at first); it holds for later
    # tracks too. Values outside raise ArgumentError.
    #
    # More in docs/API.md, under "Kelvane::Music.volume=, Kelvane::Music.volume".

    ##
    # :singleton-method: volume=
    # :call-seq:
    #   Kelvane::Music.volume = value
    #
    # The music's volume from 0.0 to 1.0 (1.0 at first); it holds for later
    # tracks too. Values outside raise ArgumentError.
    #
    # More in docs/API.md, under "Kelvane::Music.volume=, Kelvane::Music.volume".
  end

  ##
  # See docs/API.md.
  class NoMemoryError < NoMemoryError
  end

  ##
  # See docs/API.md.
  class RuntimeError < RuntimeError
  end

  ##
  # See docs/API.md.
  class Sound
    ##
    # :method: duration
    # :call-seq:
    #   sound.duration -> Float
    #
    # The sound's length in seconds, as decoded.
    #
    # More in docs/API.md, under "Kelvane::Sound#duration".

    ##
    # :method: play
    # :call-seq:
    #   sound.play(volume: 1.0, pan: 0.0, loop: false) -> Kelvane::Voice
    #
    # Starts a new instance of the sound, mixed with everything else playing.
    # +volume+ runs from 0.0 (silent) to 1.0 (as recorded); +pan+ from -1.0 (left
    # only) through 0.0 (both sides at full level) to 1.0 (right only): a side
    # away from the pan is lowered in proportion, so <tt>pan: 0.5</tt> plays the left at
    # half level and the right at full. <tt>loop: true</tt> repeats it until the voice is
    # stopped. Values outside those ranges raise ArgumentError, unknown keywords
    # ArgumentError.
    #
    # More in docs/API.md, under "Kelvane::Sound#play".

    ##
    # :singleton-method: new
    # :call-seq:
    #   Kelvane::Sound.new(path) -> a Kelvane::Sound
    #
    # Reads and decodes the whole file (a +String+ or +Pathname+) into memory,
    # with the interpreter lock released. Raises RuntimeError for a file it cannot
    # use (see the table above) and TypeError for a path that is no string. A
    # sound the script drops while instances of it play keeps playing to their
    # end; its memory goes once the last one ends. +dup+ and +clone+ share the
    # decoded samples.
    #
    # More in docs/API.md, under "Loading a Kelvane::Sound".

    # instances mixed at once; the oldest is cut beyond
    VOICES = 32
  end

  ##
  # See docs/API.md.
  class Text < Shape
    ##
    # :method: color
    # :call-seq:
    #   text.color(r, g, b, a = 1.0) -> text
    #
    # Colours every glyph (components from 0 to 1, clamped); +a+ scales the
    # coverage, so 0.5 draws the text half transparent. It stays with the shape
    # when the string changes. Raises Ruby's TypeError for non-numbers.
    #
    # More in docs/API.md, under "Kelvane::Text#color".

    ##
    # :method: font
    # :call-seq:
    #   text.font -> Kelvane::Font
    #
    # +text.font+ → +Kelvane::Font+, the font the shape was made with.
    #
    # More in docs/API.md, under "Kelvane::Text#font".

    ##
    # :method: height
    # :call-seq:
    #   text.height -> Integer
    #
    # +text.width+ → +Integer+, +text.height+ → +Integer+: the box of the current
    # string (the same as <tt>text.font.measure(text.text)</tt>).
    #
    # More in docs/API.md, under "Kelvane::Text#width, Kelvane::Text#height".

    ##
    # :method: text
    # :call-seq:
    #   text.text -> String
    #
    # Reads or replaces the string. The new string shows from the next frame;
    # +width+ and +height+ change at once. A value that is no String is shown as
    # its +to_s+ (<tt>score.text = 42</tt> shows +42+, +nil+ shows nothing). +text+
    # always answers a UTF-8 String: one in another encoding is converted, and
    # US-ASCII and binary strings keep their bytes (laid out as UTF-8). Raises
    # FrozenError on a frozen text shape, as +color+ does.
    #
    # More in docs/API.md, under "Kelvane::Text#text, Kelvane::Text#text=".

    ##
    # :method: text=
    # :call-seq:
    #   text.text = string
    #
    # Reads or replaces the string. The new string shows from the next frame;
    # +width+ and +height+ change at once. A value that is no String is shown as
    # its +to_s+ (<tt>score.text = 42</tt> shows +42+, +nil+ shows nothing). +text+
    # always answers a UTF-8 String: one in another encoding is converted, and
    # US-ASCII and binary strings keep their bytes (laid out as UTF-8). Raises
    # FrozenError on a frozen text shape, as +color+ does.
    #
    # More in docs/API.md, under "Kelvane::Text#text, Kelvane::Text#text=".

    ##
    # :method: width
    # :call-seq:
    #   text.width -> Integer
    #
    # +text.width+ → +Integer+, +text.height+ → +Integer+: the box of the current
    # string (the same as <tt>text.font.measure(text.text)</tt>).
    #
    # More in docs/API.md, under "Kelvane::Text#width, Kelvane::Text#height".
  end

  ##
  # See docs/API.md.
  class TypeError < TypeError
  end

  ##
  # See docs/API.md.
  class VirtualGamepad
    ##
    # :method: attached?
    # :call-seq:
    #   vpad.attached? -> true or false
    #
    # The name it was given, whether it is still attached, and the
    # +Kelvane::Gamepad+ it shows as (the very object of +Kelvane.gamepads+; +nil+
    # once detached).
    #
    # More in docs/API.md, under "Kelvane::VirtualGamepad#name, Kelvane::VirtualGamepad#attached?, Kelvane::VirtualGamepad#gamepad".

    ##
    # :method: detach
    # :call-seq:
    #   vpad.detach -> nil
    #
    # Press and let go of a button, or put a stick or trigger at +value+ (−1.0 to
    # 1.0 for a stick, 0.0 to 1.0 for a trigger; ArgumentError outside that range
    # or for NaN). Each returns once the engine's reading of the controllers has
    # seen the change, so that +down?+ and +axis+ answer it right away. +detach+
    # pulls the controller out (+EVENT_GAMEPAD_REMOVED+, +connected?+ false);
    # afterwards every other call raises RuntimeError <tt>"gamepad(N): the virtual controller \"Touch pad\" was detached"</tt>, and +detach+ again does nothing.
    # Buttons and axes are given as for +down?+ and +axis+.
    #
    # More in docs/API.md, under "Kelvane::VirtualGamepad#press, Kelvane::VirtualGamepad#release, Kelvane::VirtualGamepad#move, Kelvane::VirtualGamepad#detach".

    ##
    # :method: gamepad
    # :call-seq:
    #   vpad.gamepad -> Kelvane::Gamepad or nil
    #
    # The name it was given, whether it is still attached, and the
    # +Kelvane::Gamepad+ it shows as (the very object of +Kelvane.gamepads+; +nil+
    # once detached).
    #
    # More in docs/API.md, under "Kelvane::VirtualGamepad#name, Kelvane::VirtualGamepad#attached?, Kelvane::VirtualGamepad#gamepad".

    ##
    # :method: move
    # :call-seq:
    #   vpad.move(axis, value) -> vpad
    #
    # Press and let go of a button, or put a stick or trigger at +value+ (−1.0 to
    # 1.0 for a stick, 0.0 to 1.0 for a trigger; ArgumentError outside that range
    # or for NaN). Each returns once the engine's reading of the controllers has
    # seen the change, so that +down?+ and +axis+ answer it right away. +detach+
    # pulls the controller out (+EVENT_GAMEPAD_REMOVED+, +connected?+ false);
    # afterwards every other call raises RuntimeError <tt>"gamepad(N): the virtual controller \"Touch pad\" was detached"</tt>, and +detach+ again does nothing.
    # Buttons and axes are given as for +down?+ and +axis+.
    #
    # More in docs/API.md, under "Kelvane::VirtualGamepad#press, Kelvane::VirtualGamepad#release, Kelvane::VirtualGamepad#move, Kelvane::VirtualGamepad#detach".

    ##
    # :method: name
    # :call-seq:
    #   vpad.name -> String
    #
    # The name it was given, whether it is still attached, and the
    # +Kelvane::Gamepad+ it shows as (the very object of +Kelvane.gamepads+; +nil+
    # once detached).
    #
    # More in docs/API.md, under "Kelvane::VirtualGamepad#name, Kelvane::VirtualGamepad#attached?, Kelvane::VirtualGamepad#gamepad".

    ##
    # :method: press
    # :call-seq:
    #   vpad.press(button) -> vpad
    #
    # Press and let go of a button, or put a stick or trigger at +value+ (−1.0 to
    # 1.0 for a stick, 0.0 to 1.0 for a trigger; ArgumentError outside that range
    # or for NaN). Each returns once the engine's reading of the controllers has
    # seen the change, so that +down?+ and +axis+ answer it right away. +detach+
    # pulls the controller out (+EVENT_GAMEPAD_REMOVED+, +connected?+ false);
    # afterwards every other call raises RuntimeError <tt>"gamepad(N): the virtual controller \"Touch pad\" was detached"</tt>, and +detach+ again does nothing.
    # Buttons and axes are given as for +down?+ and +axis+.
    #
    # More in docs/API.md, under "Kelvane::VirtualGamepad#press, Kelvane::VirtualGamepad#release, Kelvane::VirtualGamepad#move, Kelvane::VirtualGamepad#detach".

    ##
    # :method: release
    # :call-seq:
    #   vpad.release(button) -> vpad
    #
    # Press and let go of a button, or put a stick or trigger at +value+ (−1.0 to
    # 1.0 for a stick, 0.0 to 1.0 for a trigger; ArgumentError outside that range
    # or for NaN). Each returns once the engine's reading of the controllers has
    # seen the change, so that +down?+ and +axis+ answer it right away. +detach+
    # pulls the controller out (+EVENT_GAMEPAD_REMOVED+, +connected?+ false);
    # afterwards every other call raises RuntimeError <tt>"gamepad(N): the virtual controller \"Touch pad\" was detached"</tt>, and +detach+ again does nothing.
    # Buttons and axes are given as for +down?+ and +axis+.
    #
    # More in docs/API.md, under "Kelvane::VirtualGamepad#press, Kelvane::VirtualGamepad#release, Kelvane::VirtualGamepad#move, Kelvane::VirtualGamepad#detach".
  end

  ##
  # See docs/API.md.
  class Voice
    ##
    # :method: id
    # :call-seq:
    #   voice.id -> Integer
    #
    # The instance's number (from 1 up), which its end event names.
    #
    # More in docs/API.md, under "Kelvane::Voice#id".

    ##
    # :method: pause
    # :call-seq:
    #   voice.pause -> nil
    #
    # Control one playing instance. +stop+ ends it (with its end event); +pause+
    # holds it where it is until +resume+. A voice that has ended ignores them. A
    # voice the script paused stays paused when the scene resumes. Voices come
    # from +Kelvane::Sound#play+ only (+Kelvane::Voice.new+ raises TypeError).
    #
    # More in docs/API.md, under "Kelvane::Voice#stop, Kelvane::Voice#pause, Kelvane::Voice#resume".

    ##
    # :method: playing?
    # :call-seq:
    #   voice.playing? -> true or false
    #
    # +true+ until the instance ends (a paused voice is still playing).
    #
    # More in docs/API.md, under "Kelvane::Voice#playing?".

    ##
    # :method: resume
    # :call-seq:
    #   voice.resume -> nil
    #
    # Control one playing instance. +stop+ ends it (with its end event); +pause+
    # holds it where it is until +resume+. A voice that has ended ignores them. A
    # voice the script paused stays paused when the scene resumes. Voices come
    # from +Kelvane::Sound#play+ only (+Kelvane::Voice.new+ raises TypeError).
    #
    # More in docs/API.md, under "Kelvane::Voice#stop, Kelvane::Voice#pause, Kelvane::Voice#resume".

    ##
    # :method: stop
    # :call-seq:
    #   voice.stop -> nil
    #
    # Control one playing instance. +stop+ ends it (with its end event); +pause+
    # holds it where it is until +resume+. A voice that has ended ignores them. A
    # voice the script paused stays paused when the scene resumes. Voices come
    # from +Kelvane::Sound#play+ only (+Kelvane::Voice.new+ raises TypeError).
    #
    # More in docs/API.md, under "Kelvane::Voice#stop, Kelvane::Voice#pause, Kelvane::Voice#resume".
  end
end
