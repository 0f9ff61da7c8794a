// A forest on the example valley: plantscatter's export of examples/hillside.png, written
// in the form for one's own scenes, planted on a height field of the same valley.
//
//   ./run scene            (from the source tree: exports, renders, prints the picture's path)
//
// By hand, with plantscatter-cli and POV-Ray 3.7 or later, from this folder, with the
// counts of counts.txt (or any others):
//
//   plantscatter-cli ../hillside.png --count 1=500 --count 2=1200 ... --count 10=500 \
//       --pov-version 3.7 --no-viewer-scene --output hillside_export.inc
//   povray +Iforest.pov +Oforest.png +W960 +H540 +A0.3
//
// The export declares where the plants stand on the map; this file decides what they look
// like and stands each one on the ground with trace(). Both export forms work: the 3.7
// form's five arrays and the 3.8 form's one mixed array.
//
// Declared on the command line (povray ... Declare=NAME=VALUE):
//   plant_probe=1   draws every plant in a flat colour of its type and the rest black,
//                   for tests that count the plants seen.
#version 3.7;

global_settings { assumed_gamma 1.0 }

// ---- The terrain, declared before the include so that the export keeps it ----

// The map's 512 x 384 pixels cover 10 x 7.5 units: x from 0 (the map's left edge) to 10,
// z from 0 (its bottom edge) to 7.5. The ground rises to 1.6 units. topo_scale tells the
// export the terrain's size; the height field below takes its own copy, so a terrain size
// lost in the include would show as plants off the ground.
#declare terrain_size = <10, 1.6, 7.5>;
#declare topo_scale = <terrain_size.x, 1, terrain_size.z>;

#include "hillside_export.inc"

#ifndef (plant_probe) #declare plant_probe = 0; #end

// terrain.png (tools/make_example_terrain) holds the heights of the valley that the plant
// map was painted on, pixel for pixel; like the export, a height field puts the picture's
// top row at the far edge, z = terrain_size.z.
#declare Terrain = height_field {
  png "terrain.png"
  smooth
  scale terrain_size
}

// ---- Reading the export, in either form ----

#ifdef (array_plants_id)  // the 3.7 form: five arrays
  #macro plant_id(i) array_plants_id[i] #end
  #macro plant_position(i) array_plants_position[i] #end
  #macro plant_rotation(i) array_plants_rotation[i] #end
  #macro plant_scale(i) array_plants_scale[i] #end
#else  // the 3.8 form: one mixed array, a row per plant
  #macro plant_id(i) array_plants[i][0] #end
  #macro plant_position(i) array_plants[i][1] #end
  #macro plant_rotation(i) array_plants[i][2] #end
  #macro plant_scale(i) array_plants[i][3] #end
#end

// ---- Ten plants, one for each type, built at the origin standing on y = 0 ----

// Probe colours: channels of 0, 0.5 or 1, no two alike and none black.
#declare Probe = array[11] {
  <0, 0, 0>, <0, 1, 1>, <0, 0, 1>, <1, 0, 1>, <1, 0, 0>, <1, 0.5, 0>,
  <1, 1, 0>, <0, 1, 0>, <0.5, 0, 1>, <0.5, 1, 0.5>, <1, 1, 1>
}

// The texture of a part of a plant of type Id: its colour, or the type's probe colour.
#macro Paint(Id, Colour, Finish)
  #if (plant_probe)
    texture { pigment { rgb Probe[Id] } finish { ambient 0 diffuse 0 emission 1 } }
  #else
    texture { pigment { rgb Colour } finish { Finish } }
  #end
#end

#declare Bark = <0.22, 0.14, 0.08>;
#declare Matt = finish { diffuse 0.7 }
#declare Leaves = finish { diffuse 0.75 specular 0.05 }

#declare Plant = array[11];

// 1, teal, reeds on the lake shore: a sheaf of thin stems with dark heads.
#declare Plant[1] = union {
  #for (k, 0, 6)
    cone { 0, 0.0025, <0.012 * sin(k * 2.1), 0.07 + 0.012 * sin(k * 5), 0.012 * cos(k * 2.1)>, 0
           Paint(1, <0.38, 0.45, 0.16>, Leaves) }
  #end
  #for (k, 0, 2)
    cylinder { <0.006 * sin(k * 2.9), 0.05, 0.006 * cos(k * 2.9)>,
               <0.007 * sin(k * 2.9), 0.065, 0.007 * cos(k * 2.9)>, 0.003
               Paint(1, <0.25, 0.14, 0.06>, Matt) }
  #end
}

// 2, blue, ferns in damp ground: fronds fanned out low over the ground.
#declare Plant[2] = union {
  #for (k, 0, 7)
    sphere { 0, 1 scale <0.028, 0.0035, 0.008> translate x * 0.026 rotate z * 28
             rotate y * (k * 45) }
  #end
  translate y * 0.006
  Paint(2, <0.12, 0.42, 0.10>, Leaves)
}

// 3, magenta, flower patches: a low round bush dotted with purple blossom.
#declare Plant[3] = union {
  sphere { 0, 0.022 scale <1, 0.7, 1> translate y * 0.014
           Paint(3, <0.16, 0.38, 0.10>, Leaves) }
  #for (k, 0, 11)
    sphere { <0.019 * cos(k * 0.52) * cos(k * 1.9), 0.018 + 0.01 * sin(k * 0.52),
              0.019 * cos(k * 0.52) * sin(k * 1.9)>, 0.0045
             Paint(3, <0.78, 0.22, 0.70>, Leaves) }
  #end
}

// 4, red, broad-leaved wood: a trunk under a rounded crown of three lobes.
#declare Plant[4] = union {
  cylinder { 0, y * 0.09, 0.008 Paint(4, Bark, Matt) }
  union {
    sphere { <0, 0.13, 0>, 0.055 }
    sphere { <0.035, 0.105, 0.01>, 0.04 }
    sphere { <-0.03, 0.11, -0.015>, 0.042 }
    sphere { <0.0, 0.1, 0.035>, 0.038 }
    Paint(4, <0.20, 0.40, 0.09>, Leaves)
  }
}

// 5, orange, conifer wood: a spruce of three stacked cones.
#declare Plant[5] = union {
  cylinder { 0, y * 0.05, 0.006 Paint(5, Bark, Matt) }
  union {
    cone { y * 0.03, 0.045, y * 0.12, 0 }
    cone { y * 0.08, 0.035, y * 0.17, 0 }
    cone { y * 0.13, 0.024, y * 0.22, 0 }
    Paint(5, <0.05, 0.20, 0.08>, Leaves)
  }
}

// 6, yellow, dry grass: a tuft of straw-coloured blades.
#declare Plant[6] = union {
  #for (k, 0, 8)
    cone { 0, 0.002, <0.014 * sin(k * 2.4), 0.03 + 0.006 * cos(k * 3), 0.014 * cos(k * 2.4)>, 0 }
  #end
  Paint(6, <0.78, 0.66, 0.32>, Leaves)
}

// 7, green, grass: a denser tuft of fresh green blades.
#declare Plant[7] = union {
  #for (k, 0, 11)
    cone { 0, 0.002, <0.011 * sin(k * 1.7), 0.026 + 0.005 * cos(k * 2.3), 0.011 * cos(k * 1.7)>, 0 }
  #end
  Paint(7, <0.25, 0.55, 0.12>, Leaves)
}

// 8, black, burnt ground: a dead tree, a charred trunk with two bare branches.
#declare Plant[8] = union {
  cone { 0, 0.008, y * 0.16, 0.003 }
  cylinder { y * 0.08, <0.04, 0.13, 0>, 0.003 }
  cylinder { y * 0.1, <-0.03, 0.14, 0.02>, 0.0025 }
  Paint(8, <0.07, 0.06, 0.05>, Matt)
}

// 9, dark grey, scrub: a clump of olive bushes.
#declare Plant[9] = union {
  sphere { <0, 0.018, 0>, 0.026 }
  sphere { <0.025, 0.012, 0.01>, 0.018 }
  sphere { <-0.018, 0.012, 0.02>, 0.017 }
  scale <1, 0.85, 1>
  Paint(9, <0.26, 0.30, 0.12>, Leaves)
}

// 10, light grey, scree: a boulder.
#declare Plant[10] = intersection {
  sphere { 0, 1 scale <0.04, 0.026, 0.032> }
  plane { -y, 0.008 }
  translate y * 0.008
  #if (plant_probe)
    Paint(10, 0, Matt)
  #else
    texture { pigment { rgb <0.46, 0.44, 0.41> } normal { granite 0.3 scale 0.02 } finish { diffuse 0.8 } }
  #end
}

// ---- Standing the plants on the ground ----

// Each plant stands at the centre of its map pixel: the export gives the pixel's column x
// and the row z counted up from the bottom edge, which is the pixel's upper side. A ray
// cast down from trace_height finds the ground; norm is left zero where it misses.
#declare planted = 0;
#declare Forest = union {
  #for (i, 1, plant_count)
    #declare Id = plant_id(i);
    #declare At = (plant_position(i) + <0.5, 0, -0.5>) * scale_factor;
    #declare Ground = trace(Terrain, <At.x, trace_height, At.z>, -y, norm);
    #if (vlength(norm) > 0)
      object {
        Plant[Id]
        scale plant_scale(i)
        rotate y * plant_rotation(i)
        translate Ground
      }
      #declare planted = planted + 1;
    #end
  #end
}
object { Forest }
#debug concat("forest: ", str(planted, 0, 0), " of ", str(plant_count, 0, 0), " plants on the ground\n")

// ---- The ground, draped with the plant map ----

#if (plant_probe)
  object { Terrain pigment { rgb 0 } finish { ambient 0 diffuse 0 } }
#else
  // The map's key colours, toned down by a ground colour so the plants stand out.
  #declare Map = pigment {
    image_map { png plant_map map_type 0 interpolate 2 }
    rotate x * 90
    scale <terrain_size.x, 1, terrain_size.z>
  }
  object {
    Terrain
    texture {
      pigment { average pigment_map { [2 Map] [3 rgb <0.28, 0.25, 0.15>] } }
      finish { diffuse 0.8 }
    }
  }
#end

// ---- Sky, sun and camera ----

#if (plant_probe)
  background { rgb 0 }
#else
  sky_sphere {
    pigment {
      gradient y
      color_map { [0 rgb <0.72, 0.80, 0.92>] [0.12 rgb <0.35, 0.55, 0.88>] [1 rgb <0.12, 0.28, 0.70>] }
    }
  }
  light_source { <-3000, 4000, -2000> rgb <1.0, 0.96, 0.88> * 1.4 }
  light_source { <2000, 3000, 1000> rgb <0.35, 0.42, 0.55> * 0.35 shadowless }
  fog { fog_type 2 distance 60 color rgb <0.72, 0.80, 0.92> fog_offset 2.0 fog_alt 1.0 }
#end

camera {
  perspective
  location <5.6, 3.4, -2.6>
  look_at <5.0, 0.5, 3.2>
  right x * image_width / image_height
  angle 52
}
